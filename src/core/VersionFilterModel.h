// SPDX-License-Identifier: MIT
// The version list as the filter above it narrows it: rows whose version id holds the typed text (in any case),
// of the types switched on (releases, snapshots, the old betas and alphas together), in the list's own order.
#pragma once

#include "core/VersionListModel.h"

#include <QSortFilterProxyModel>

namespace hm {

class VersionFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(hm::VersionListModel* rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY filterChanged)
    Q_PROPERTY(bool releases READ releases WRITE setReleases NOTIFY filterChanged)
    Q_PROPERTY(bool snapshots READ snapshots WRITE setSnapshots NOTIFY filterChanged)
    Q_PROPERTY(bool oldVersions READ oldVersions WRITE setOldVersions NOTIFY filterChanged)
    // Something narrows the list.
    Q_PROPERTY(bool active READ active NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit VersionFilterModel(QObject* parent = nullptr);

    VersionListModel* rows() const { return m_rows; }
    void setRows(VersionListModel* rows);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool releases() const { return m_releases; }
    void setReleases(bool shown);
    bool snapshots() const { return m_snapshots; }
    void setSnapshots(bool shown);
    bool oldVersions() const { return m_oldVersions; }
    void setOldVersions(bool shown);
    bool active() const;
    int count() const { return rowCount(); }

    // The shown row of a version given as VersionType::keyText(), or -1.
    Q_INVOKABLE int rowOf(const QString& versionKey) const;
    // The version id and the manifest's type of a shown row.
    Q_INVOKABLE QString idAt(int row) const;
    Q_INVOKABLE QString typeAt(int row) const;
    // A version's type as the manifest names it ("release", "snapshot", "old_beta", "old_alpha") passes the toggles.
    bool typeShown(const QString& type) const;

signals:
    void rowsChanged();
    void filterChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void refilter();

    VersionListModel* m_rows = nullptr;
    QString m_text;
    bool m_releases = true;
    bool m_snapshots = true;
    bool m_oldVersions = true;
};

} // namespace hm
