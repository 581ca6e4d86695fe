// SPDX-License-Identifier: MIT
#include "VersionFilterModel.h"

namespace hm {

VersionFilterModel::VersionFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &VersionFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &VersionFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &VersionFilterModel::countChanged);
}

void VersionFilterModel::setRows(VersionListModel* rows) {
    if (rows == m_rows)
        return;
    m_rows = rows;
    setSourceModel(rows);
    emit rowsChanged();
    emit countChanged();
}

void VersionFilterModel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    refilter();
}

void VersionFilterModel::setReleases(bool shown) {
    if (shown == m_releases)
        return;
    m_releases = shown;
    refilter();
}

void VersionFilterModel::setSnapshots(bool shown) {
    if (shown == m_snapshots)
        return;
    m_snapshots = shown;
    refilter();
}

void VersionFilterModel::setOldVersions(bool shown) {
    if (shown == m_oldVersions)
        return;
    m_oldVersions = shown;
    refilter();
}

bool VersionFilterModel::active() const {
    return !m_text.trimmed().isEmpty() || !m_releases || !m_snapshots || !m_oldVersions;
}

void VersionFilterModel::refilter() {
    invalidateRowsFilter();
    emit filterChanged();
    emit countChanged();
}

bool VersionFilterModel::typeShown(const QString& type) const {
    if (type == QLatin1String("release"))
        return m_releases;
    if (type == QLatin1String("snapshot"))
        return m_snapshots;
    if (type == QLatin1String("old_beta") || type == QLatin1String("old_alpha"))
        return m_oldVersions;
    // A type the launcher does not know is shown while nothing narrows by type.
    return m_releases && m_snapshots && m_oldVersions;
}

bool VersionFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!m_rows)
        return false;
    const QModelIndex index = m_rows->index(sourceRow, 0, sourceParent);
    if (!typeShown(index.data(VersionListModel::VersionTypeRole).toString()))
        return false;
    const QString text = m_text.trimmed();
    return text.isEmpty() || index.data(VersionListModel::VersionIdRole).toString().contains(text, Qt::CaseInsensitive);
}

int VersionFilterModel::rowOf(const QString& versionKey) const {
    if (!m_rows)
        return -1;
    const int source = m_rows->rowOf(versionKey);
    return source < 0 ? -1 : mapFromSource(m_rows->index(source, 0)).row();
}

QString VersionFilterModel::idAt(int row) const {
    return index(row, 0).data(VersionListModel::VersionIdRole).toString();
}

QString VersionFilterModel::typeAt(int row) const {
    return index(row, 0).data(VersionListModel::VersionTypeRole).toString();
}

} // namespace hm
