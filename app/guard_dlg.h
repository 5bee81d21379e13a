#pragma once

// The main dialog: the ARP list, the buttons, the notification-area icon and
// the link at the bottom. It is a client of a guard, always: the service on
// the system bus while it runs, else the window's own LocalGuardService when
// it has the privileges to pin. Each button asks the guard of the moment and
// shows its answer; the state line shows the state the guard published.

#include <QIcon>
#include <QLabel>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/arp_table_model.h"
#include "app/attack_recency.h"
#include "app/guard_service.h"
#include "app/local_guard_service.h"
#include "app/refusal_words.h"
#include "app/state_view.h"
#include "app/trust_dlg.h"
#include "arp/gateway_guard.h"
#include "arp/network_event.h"
#include "ui/link_opener.h"
#include "ui/resize_dlg.h"
#include "ui/tray_icon.h"

class QPushButton;
class QTreeView;

namespace wardlyn {

class CSkinLink;

// What the dialog reaches outside itself; tests put fakes in.
struct GuardDlgServices {
    IIpHelper& ipHelper;
    ITrayShell& trayShell;
    ITrayMenuHost& trayMenuHost;
    ILinkOpener& linkOpener;
    IMessageBoxes* messageBoxes = nullptr;          // nullptr: the real boxes
    GatewayGuard::DebugSink debug{};                // empty: standard error
    std::string modulePath{};                       // whose version block to read; empty: our own
    std::function<Result<void>()> hardenProcess{};  // empty: HardenProcessAccess
    std::string privilegeNotice{};                  // told once after start when not empty
    // The update hand-off: the private temporary folder (empty: the user's),
    // how the copy is started, and how this process ends after it.
    std::string tempFolder{};
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder)>
        startProcess{};
    std::function<void(int status)> exitProcess{};
    // The kernel's network events (empty: none, the tick alone keeps the
    // pin), and the notification-area message for a new attack or contest,
    // in the window's words (empty: the state line alone).
    std::function<Result<std::unique_ptr<INetworkEvents>>()> openEvents{};
    std::function<void(const std::string& text)> notice{};
    // Counts forged answers for the pinned gateway (nullptr: not counted).
    IForgedAnswerWatch* attackWatch = nullptr;
    // The echo that tells the pinned MAC's owner alive; none: ARP alone.
    IOwnerProbe* ownerProbe = nullptr;
    // The kernel's ARP rules beside the pins; none: the pins protect alone.
    IArpFilter* arpFilter = nullptr;
    // The gateways' MACs remembered from earlier runs (nullptr: none).
    GatewayKnowledge* knowledge = nullptr;
    // False in a packaged build: updates come from the system's packages.
    bool selfUpdate = true;
    // The system's service on the bus (nullptr: none): while it is there,
    // the window shows its state and asks it for the three actions.
    IGuardService* guardService = nullptr;
    // False without the privileges to pin: without a service the three
    // actions are then unavailable.
    bool mayProtect = true;
    // The rhythm of the window's own guard (its tick) and of the list.
    std::chrono::milliseconds refreshPeriod{3000};
};

class CGuardDlg : public CResizeDlg {
public:
    explicit CGuardDlg(const GuardDlgServices& services, QWidget* parent = nullptr);
    ~CGuardDlg() override;

    // The operations of the main dialog, by their names.
    void FindGateway();
    void RefreshArpList();
    void AutoSizeColumns();
    void OnProtect();
    void OnUnprotect();
    void OnClearArp();
    void OnExit();
    void OnToggleRefresh();
    void OnCheckUpdate();
    void OnTrayShow();
    void OnTrayHomePage();
    void OnTrayUpdate() { OnCheckUpdate(); }
    void OnTrayExit() { OnExit(); }
    // The session or the process is ending (logout, SIGTERM, SIGHUP): the
    // binding is lifted as 退出程序 lifts it, without asking, and the dialog ends.
    void OnEndSession();
    // The display is gone and the process is ending: no widget may be touched
    // any more, so only the binding is lifted.
    void OnDisplayLost();

    // The table the window shows: its own guard's while it holds the
    // gateway, else the window's read-only lister.
    const GatewayGuard& Guard() const;
    // True once the update copy runs: the pin is left in place for the
    // program it starts again, so an ending now must not lift it.
    bool HandedOver() const { return m_bHandedOver; }
    // The window's own guard; nullptr without the privileges to pin.
    LocalGuardService* LocalGuard() const { return m_local.get(); }
    const ArpTableModel& Model() const { return m_model; }
    const CTrayIcon& TrayIcon() const { return m_TrayIcon; }
    // The question shown while the gateway's identity is in doubt; nullptr
    // before the first conflict.
    const CTrustDlg* TrustDialog() const { return m_trustDlg.get(); }
    // A person's choice of the gateway's MAC, asked of the guard of the moment.
    void OnTrust(const std::string& gateway, const std::string& mac);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}  // Enter never closes the dialog
    void OnCancel() override { HideToTray(); }
    void OnTimer(unsigned id) override;
    void OnSysCommand(unsigned id) override;
    void OnDestroy() override;
    bool OnCommand(int id) override;
    LRESULT OnMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;
    QWidget* CreateControl(const ControlTemplate& control) override;
    // The window shown: an open question of who the gateway is comes with it.
    void showEvent(QShowEvent* event) override;

private:
    void DoDataExchange();
    void HideToTray();
    bool PutIconInTray();
    void LeaveProgram();
    void LeaveOwnPins();
    void ShowListIfChanged();
    void ShowProtectionState();
    void ShowStateInWords();
    std::string TrayTip() const;
    bool ServiceProtects() const;
    // The service on the bus, while it is there; nullptr otherwise.
    IGuardService* ServiceOnBus() const;
    // Who holds the gateway now: the service, the window's own guard, or
    // nobody (no service, no privileges).
    IGuardService* CurrentGuard() const;
    // What the window shows when nobody holds the gateway.
    bus::GuardStatus IdleStatus() const;
    void FollowService();
    void AskGuard(GuardAction action);
    // pinnedWhenAsked: a MAC was pinned when the person asked.
    void Answered(AskedAction action, const bus::GuardAnswer& answer, bool pinnedWhenAsked);
    // 取消保护's own answers: nothing was pinned, or only another hop stays.
    bool TellLiftInItsOwnWords(const bus::GuardAnswer& answer);
    void GuardChanged();
    void ShowTrustChoice(const TrustChoice& choice);
    void ShowTrustDialog();
    std::string ReadVersionText() const;
    void Debug(const char* text) const;

    QPushButton* m_btnProtect = nullptr;
    QPushButton* m_btnUnprotect = nullptr;
    QPushButton* m_btnRefresh = nullptr;
    QPushButton* m_btnCheckUpdate = nullptr;
    CTrayIcon m_TrayIcon;
    std::string m_strCaption;
    CSkinLink* m_lnkContact = nullptr;
    QLabel* m_stcState = nullptr;
    StateView m_shownState;
    std::array<QIcon, kStateKinds> m_stateIcons;  // by StateKind
    std::unique_ptr<CTrustDlg> m_trustDlg;
    AttackRecency m_attackRecency;
    std::vector<std::string> m_toldContenders;
    QTreeView* m_lstArp = nullptr;
    GatewayGuard m_guard;  // lists the table while another guard holds the gateway
    std::unique_ptr<LocalGuardService> m_local;
    const GatewayGuard* m_shownGuard = nullptr;  // whose list m_shownGeneration is
    bool m_bAutoRefresh = true;
    bool m_bServiceProtects = false;  // the service holds the gateway: hands off
    bool m_bHandedOver = false;
    QIcon m_hIcon;

    GuardDlgServices m_services;
    ArpTableModel m_model;
    std::uint64_t m_shownGeneration = 0;
};

// The maker's addresses behind the tray's home-page item and the link.
std::string HomePageUrl();
std::string ContactTarget();

}  // namespace wardlyn
