.pragma library
// SPDX-License-Identifier: MIT

// The first item below `root` (items, then QObject children) whose property `key` equals `value`.
function findBy(root, key, value) {
    if (!root)
        return null
    if (root[key] === value)
        return root
    const kids = []
    if (root.children)
        for (let i = 0; i < root.children.length; ++i) kids.push(root.children[i])
    if (root.contentItem && kids.indexOf(root.contentItem) < 0) kids.push(root.contentItem)
    if (root.data)
        for (let i = 0; i < root.data.length; ++i) if (kids.indexOf(root.data[i]) < 0) kids.push(root.data[i])
    for (let i = 0; i < kids.length; ++i) {
        const found = findBy(kids[i], key, value)
        if (found)
            return found
    }
    return null
}

function named(root, objectName) {
    return findBy(root, "objectName", objectName)
}

// The shown row delegate of a version (VersionType key text), or null.
function row(list, versionKey) {
    const items = list.contentItem.children
    for (let i = 0; i < items.length; ++i)
        if (items[i].versionKey === versionKey && items[i].visible)
            return items[i]
    return null
}

// The rows' titles in the list's order, as far as they are instantiated.
function titles(list, count) {
    const result = []
    for (let i = 0; i < count; ++i) {
        const item = list.itemAtIndex(i)
        result.push(item ? item.title : null)
    }
    return result
}
