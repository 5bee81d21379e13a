#include "app/arp_table_model.h"

#include "arp/address_text.h"

#include <cstring>

namespace wardlyn {

namespace {

constexpr int kColumns = 4;
constexpr const char* kHeadings[kColumns] = {"主机类型", "IP地址", "MAC地址", "绑定方式"};

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Host type and binding kind are centred, address columns left-aligned.
Qt::Alignment AlignmentOf(int column) {
    const bool centred = column == 0 || column == 3;
    return (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

// The length of inet_ntoa()'s text for an address, without writing it.
int AddressTextLength(std::uint32_t networkOrderAddress) {
    int length = 3;  // the dots
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned part = (networkOrderAddress >> shift) & 0xff;
        length += part >= 100 ? 3 : part >= 10 ? 2 : 1;
    }
    return length;
}

}  // namespace

// Compares position by position, so the same rows in another order count as a change. The gateway
// flag is compared too, because data() builds its texts from it and it can change while the row
// stays equal.
bool ArpTableModel::ShowsRowsOf(const GatewayGuard& guard) const {
    const IpNetTable& rows = guard.ListedRows();
    if (rows.size() != m_rows.size()) return false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const MIB_IPNETROW& now = rows[i];
        const MIB_IPNETROW& shown = m_rows[i];
        if (now.dwAddr != shown.dwAddr || now.dwType != shown.dwType ||
            std::memcmp(now.bPhysAddr, shown.bPhysAddr, 6) != 0 ||
            guard.IsGatewayAddress(now.dwAddr) != m_isGateway[i]) {
            return false;
        }
    }
    return true;
}

void ArpTableModel::ShowRows(const GatewayGuard& guard) {
    beginResetModel();
    m_rows = guard.ListedRows();
    m_isGateway.resize(m_rows.size());
    m_widestAddressRow = 0;
    int widest = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_isGateway[i] = guard.IsGatewayAddress(m_rows[i].dwAddr);
        // A strict comparison: among equally long addresses the first row wins.
        if (const int length = AddressTextLength(m_rows[i].dwAddr); length > widest) {
            widest = length;
            m_widestAddressRow = static_cast<int>(i);
        }
    }
    endResetModel();
}

void ArpTableModel::DeleteAllItems() {
    beginResetModel();
    m_rows.clear();
    m_isGateway.clear();
    m_widestAddressRow = 0;
    endResetModel();
}

int ArpTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ArpTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ArpTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(index.column()));
    if (role != Qt::DisplayRole) return {};

    const auto row = static_cast<std::size_t>(index.row());
    const ArpListRow listed(m_rows[row], m_isGateway[row]);
    switch (index.column()) {
        case 0:
            return ToQString(listed.HostType());
        case 1:
            return ToQString(listed.Ip().view());
        case 2:
            // With colons, as the state line, the trust buttons and the
            // journal write a MAC: one spelling in the whole window.
            return ToQString(MacWithColons(listed.Mac().view()));
        default:
            return ToQString(listed.BindType());
    }
}

QVariant ArpTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(kHeadings[section]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(section));
    return {};
}

}  // namespace wardlyn
