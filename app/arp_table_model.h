#pragma once

// The ARP list's model: a copy of the guard's rows, replaced in one reset
// per rebuild that changed what the list shows (the selection and the
// keyboard's place survive a rebuild that changed nothing), formatted only
// for the cells the view asks for.

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>

#include "arp/gateway_guard.h"

namespace wardlyn {

class ArpTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Takes the rows the guard lists now.
    void ShowRows(const GatewayGuard& guard);
    // True when the guard's rows show what the list shows already: a
    // rebuild would change nothing but lose the selection.
    bool ShowsRowsOf(const GatewayGuard& guard) const;
    // Empties the list (the clear command deletes every item).
    void DeleteAllItems();

    // The row whose address text is the longest: the one that sets the
    // address column's width (digits are equally wide). 0 when empty.
    int WidestAddressRow() const { return m_widestAddressRow; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    IpNetTable m_rows;
    std::vector<bool> m_isGateway;
    int m_widestAddressRow = 0;
};

}  // namespace wardlyn
