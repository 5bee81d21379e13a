#include "app/guard_dlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <variant>

#include "app/refusal_words.h"
#include "app/service_reporter.h"
#include "app/state_icon.h"
#include "app/state_view.h"
#include "app/version_info_reader.h"
#include "arp/gateway_knowledge.h"
#include "platform/debug_output.h"
#include "platform/module_path.h"
#include "platform/privileges.h"
#include "platform/process_hardening.h"
#include "platform/process_start.h"
#include "res/mainframe_icon.h"
#include "res/resource.h"
#include "res/templates.h"
#include "ui/elided_label.h"
#include "ui/skin_link.h"
#include "update/hand_off.h"

namespace wardlyn {

namespace {

constexpr int kFirstColumnWidths[] = {60, 110, 120, 60};

constexpr CommandEntry<CGuardDlg> kCommandMap[] = {
    {IDC_REFRESH, &CGuardDlg::OnToggleRefresh},     {IDC_CLEAR, &CGuardDlg::OnClearArp},
    {IDC_PROTECT, &CGuardDlg::OnProtect},           {IDC_EXIT, &CGuardDlg::OnExit},
    {IDC_UNPROTECT, &CGuardDlg::OnUnprotect},       {ID_TRAY_SHOW, &CGuardDlg::OnTrayShow},
    {ID_TRAY_HOMEPAGE, &CGuardDlg::OnTrayHomePage}, {ID_TRAY_EXIT, &CGuardDlg::OnTrayExit},
    {IDC_CHECK_UPDATE, &CGuardDlg::OnCheckUpdate},  {ID_TRAY_UPDATE, &CGuardDlg::OnTrayUpdate},
};

constexpr const char* kClearQuestion =
    "清空ARP列表将失去对网关的保护, 并且你的电脑\n有网络连接后才可以再次保护网关.你确定要清空吗?";
constexpr const char* kExitQuestion = "你将失去对网关的保护, 你确定要退出程序吗?";
constexpr const char* kExitQuestionBesideService = "网关仍由 wardlyn 服务保护. 你确定要退出程序吗?";
constexpr const char* kTrustCaption = "网关身份冲突";
constexpr const char* kNoPrivateFolder = "无法获得私有临时文件夹, 无法检查更新! 网关仍受保护.";
constexpr const char* kUpdateNotStarted = "无法启动更新程序, 已取消更新! 网关仍受保护.";

constexpr const char* kUnprotectCaption = "取消保护";
constexpr const char* kNothingPinnedYet =
    "网关还没有被保护. 在你再次点击保护网关之前, 不会再保护它.";
constexpr const char* kUnprotectFailed = "取消保护失败, 网关仍受保护:\n";
constexpr const char* kNextHopStillPinned = "网关已取消保护, 但另一个下一跳仍受保护:\n";

AskedAction AskedActionOf(GuardAction action) {
    switch (action) {
        case GuardAction::Protect:
            return AskedAction::Protect;
        case GuardAction::Lift:
            return AskedAction::Lift;
        case GuardAction::Clear:
            return AskedAction::Clear;
    }
    return AskedAction::Protect;
}

constexpr const char* kServiceCaption = "网关由 wardlyn 服务保护";
constexpr const char* kUpdatesFromPackages = "应用程序由系统软件包管理, 请通过系统软件包更新!";

}  // namespace

std::string HomePageUrl() {
    return std::string(WARDLYN_MAKER_SITE) + "/DIverozor/Wardlyn.asp";
}
std::string ContactTarget() {
    return "mailto:" WARDLYN_MAKER_MAIL;
}

CGuardDlg::CGuardDlg(const GuardDlgServices& services, QWidget* parent)
    : CResizeDlg(kMainDialogTemplate, parent),
      m_TrayIcon(services.trayShell, services.trayMenuHost),
      m_guard(services.ipHelper, services.debug ? services.debug : OutputDebugStringA),
      m_hIcon(LoadMainFrameIcon()),
      m_services(services) {
    if (services.messageBoxes != nullptr) SetMessageBoxes(*services.messageBoxes);
    if (!services.mayProtect) return;
    // The window's own guard runs the service's loop. Its loud reports stay
    // debug lines: the window tells an attack in its own words
    // (ShowStateInWords).
    auto local = LocalGuardService::Open({
        .ipHelper = services.ipHelper,
        .openEvents = services.openEvents,
        .attackWatch = services.attackWatch,
        .ownerProbe = services.ownerProbe,
        .arpFilter = services.arpFilter,
        .knowledge = services.knowledge,
        .refreshPeriod = services.refreshPeriod,
        .debug = services.debug ? services.debug : OutputDebugStringA,
        .announce = false,
    });
    if (local) {
        m_local = std::move(*local);
    } else {
        Debug(
            ("Wardlyn: this window cannot protect the gateway: " + local.error().Describe() + "\n")
                .c_str());
    }
}

CGuardDlg::~CGuardDlg() = default;

void CGuardDlg::Debug(const char* text) const {
    if (m_services.debug) {
        m_services.debug(text);
    } else {
        OutputDebugStringA(text);
    }
}

QWidget* CGuardDlg::CreateControl(const ControlTemplate& control) {
    if (control.id == IDC_ARP_LIST) {
        auto* list = new QTreeView(this);
        list->setModel(&m_model);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);  // a row height for all: no per-row measuring
        list->setItemsExpandable(false);
        list->setFrameShape(QFrame::StyledPanel);
        list->header()->setStretchLastSection(false);
        return list;
    }
    if (control.id == IDC_STATE) {
        // One line that never shows half a glyph, whatever the width.
        return new CElidedLabel(QString::fromUtf8(control.text), this);
    }
    if (control.id == IDC_COPYRIGHT) {
        auto* link = new CSkinLink(nullptr, false, m_services.linkOpener, this);
        link->setText(QString::fromUtf8(control.text));
        link->SetDlgCtrlID(control.id);
        link->SetStyle(control.style);
        return link;
    }
    return CResizeDlg::CreateControl(control);
}

void CGuardDlg::DoDataExchange() {
    m_lstArp = static_cast<QTreeView*>(GetDlgItem(IDC_ARP_LIST));
    m_btnProtect = static_cast<QPushButton*>(GetDlgItem(IDC_PROTECT));
    m_btnUnprotect = static_cast<QPushButton*>(GetDlgItem(IDC_UNPROTECT));
    m_btnRefresh = static_cast<QPushButton*>(GetDlgItem(IDC_REFRESH));
    m_btnCheckUpdate = static_cast<QPushButton*>(GetDlgItem(IDC_CHECK_UPDATE));
    m_lnkContact = static_cast<CSkinLink*>(GetDlgItem(IDC_COPYRIGHT));
    m_stcState = qobject_cast<QLabel*>(GetDlgItem(IDC_STATE));
}

BOOL CGuardDlg::OnInitDialog() {
    CResizeDlg::OnInitDialog();
    DoDataExchange();
    Debug("Init Wardlyn!\n");
    setWindowIcon(m_hIcon);
    for (const StateKind kind : {StateKind::Protected, StateKind::NotProtected,
                                 StateKind::UnderAttack, StateKind::Conflict}) {
        m_stateIcons[static_cast<std::size_t>(kind)] = StateIcon(m_hIcon, kind);
    }

    for (int column = 0; column < 4; ++column) {
        m_lstArp->setColumnWidth(column, kFirstColumnWidths[column]);
    }
    m_lstArp->setSelectionBehavior(QAbstractItemView::SelectRows);  // full-row selection
    m_lstArp->setAccessibleName("ARP列表");

    FindGateway();
    RefreshArpList();
    m_btnProtect->setEnabled(true);
    m_btnUnprotect->setEnabled(false);
    m_lnkContact->SetLinkTarget(ContactTarget().c_str());

    const std::string version = ReadVersionText();
    const auto hardened =
        m_services.hardenProcess ? m_services.hardenProcess() : HardenProcessAccess();
    if (!hardened) SendMessage(WM_CLOSE, 0, 0);

    m_strCaption = "Wardlyn Version " + version;
    setWindowTitle(QString::fromUtf8(m_strCaption.c_str()));
    SetTimer(ID_TIMER_REFRESH, static_cast<unsigned>(m_services.refreshPeriod.count()));
    if (m_services.guardService) {
        // The service's coming, going and every change of its state are
        // shown as they happen.
        m_services.guardService->SetOnChange([this] {
            FollowService();
            ShowProtectionState();
        });
    }
    // The window's own guard tells each change as it happens: the events,
    // the answers and the ticks it serves by itself.
    if (m_local) m_local->SetOnChange([this] { GuardChanged(); });
    if (ServiceProtects()) {
        FollowService();
    } else if (m_local) {
        // The start's steps; subscribed to the events first, so that no
        // change slips between them.
        m_local->Take();
        GuardChanged();
    } else {
        // Without the capabilities every question would fail: the window
        // keeps its hands off, as beside the service.
        ShowProtectionState();
    }

    AnchorControl(GetDlgItem(IDC_STATIC), ANCHOR_TOP_LEFT, ANCHOR_BOTTOM_LEFT);
    AnchorControl(GetDlgItem(IDC_ARP_LIST), ANCHOR_TOP_LEFT, ANCHOR_BOTTOM_RIGHT);
    AnchorControl(GetDlgItem(IDC_COPYRIGHT), ANCHOR_BOTTOM_CENTER, ANCHOR_BOTTOM_CENTER);
    AnchorControl(GetDlgItem(IDC_FRAME), ANCHOR_BOTTOM_LEFT, ANCHOR_BOTTOM_RIGHT);
    AnchorControl(GetDlgItem(IDC_STATE), ANCHOR_BOTTOM_LEFT, ANCHOR_BOTTOM_RIGHT);

    // Beside the service no privilege is missing: the service pins.
    if (!m_services.privilegeNotice.empty() && !m_bServiceProtects) {
        // Told once, when the window is up, so the user sees what it concerns.
        QTimer::singleShot(0, this, [this] {
            MessageBox(m_services.privilegeNotice.c_str(), "Wardlyn", MB_OK | MB_ICONWARNING);
        });
    }
    return TRUE;
}

std::string CGuardDlg::ReadVersionText() const {
    const std::string path =
        m_services.modulePath.empty() ? GetModuleFileName() : m_services.modulePath;
    return CaptionVersionOf(path.c_str());
}

void CGuardDlg::FindGateway() {
    m_guard.FindGateway();
}

const GatewayGuard& CGuardDlg::Guard() const {
    return m_local && m_local->Present() ? m_local->Loop().Guard() : m_guard;
}

void CGuardDlg::ShowListIfChanged() {
    const GatewayGuard& guard = Guard();
    if (&guard == m_shownGuard && guard.ListGeneration() == m_shownGeneration) return;
    m_shownGuard = &guard;
    m_shownGeneration = guard.ListGeneration();
    // One repaint per rebuild.
    // A rebuild that changes nothing would only lose the selection.
    if (m_model.ShowsRowsOf(guard)) return;
    m_lstArp->setUpdatesEnabled(false);
    m_model.ShowRows(guard);
    AutoSizeColumns();
    m_lstArp->setUpdatesEnabled(true);
}

void CGuardDlg::RefreshArpList() {
    // A failed rebuild was told by the guard; the list shows what it had.
    // The window's own guard lists the table at its ticks.
    if (!(m_local && m_local->Present())) (void)m_guard.RefreshArpList();
    ShowListIfChanged();
}

void CGuardDlg::AutoSizeColumns() {
    // With items each column fits its contents, else its heading. Every
    // column but the address has texts of one width (labels, six MAC pairs),
    // so one row stands for all; the address column is measured on its
    // longest text. Measuring ten thousand rows would cost milliseconds.
    QHeaderView* header = m_lstArp->header();
    for (int column = 0; column < header->count(); ++column) {
        int width = header->sectionSizeHint(column);
        if (m_model.rowCount() > 0) {
            const int row = column == 1 ? m_model.WidestAddressRow() : 0;
            width = m_lstArp->sizeHintForIndex(m_model.index(row, column)).width();
        }
        m_lstArp->setColumnWidth(column, width);
    }
}

// The buttons tell the truth: 保护网关 stays available until the gateway is
// pinned, 取消保护 while a pin is held, whoever holds it.
void CGuardDlg::ShowProtectionState() {
    // The guard's state decides; with nobody to ask, nothing can be done.
    const IGuardService* guard = CurrentGuard();
    const bus::GuardStatus* status = guard ? &guard->Status() : nullptr;
    m_btnProtect->setEnabled(status && status->state != "bound");
    m_btnUnprotect->setEnabled(status && !status->gatewayMac.empty());
    GetDlgItem(IDC_CLEAR)->setEnabled(guard != nullptr);
    ShowStateInWords();
}

// The state line under the frame, and the tray's icon and tooltip, say what
// protects the gateway now and why not when nothing does.
void CGuardDlg::ShowStateInWords() {
    StateFacts facts;
    const IGuardService* guard = CurrentGuard();
    facts.status = guard ? guard->Status() : IdleStatus();
    facts.byService = m_bServiceProtects;
    facts.mayProtect = m_services.mayProtect;
    facts.serviceInstalled = ThisInstallShape() == InstallShape::WithService;
    // The service's total is counted since it started: only a rise is an
    // attack, and a blank status of a service just come is no count at all.
    const auto now = std::chrono::steady_clock::now();
    if (!guard || guard->StatusKnown()) {
        m_attackRecency.Observe(
            m_bServiceProtects ? ForgedCountSource::Service : ForgedCountSource::ThisWindow,
            facts.status.forgedAnswers, now);
    }
    facts.attackRecent = m_attackRecency.Recent(now);

    const StateView view = ViewOf(facts);
    const TrustChoice choice = TrustChoiceOf(facts.status);
    ShowTrustChoice(choice);
    if (view == m_shownState) return;
    // A new attack, or new MACs in a conflict, is told in the notification
    // area too, where a hidden window's user looks.
    const bool loud = view.kind == StateKind::UnderAttack || view.kind == StateKind::Conflict;
    const bool newAttack =
        loud && (m_shownState.kind != view.kind || choice.macs != m_toldContenders);
    if (newAttack && m_services.notice) m_services.notice(view.line);
    // The question asked of the person, and a new attack, go to the log
    // too, as the service's journal has them.
    if (view.kind == StateKind::Conflict || newAttack) {
        Debug(("Wardlyn: " + view.line + "\n").c_str());
    }
    m_toldContenders = choice.macs;
    m_shownState = view;
    if (m_stcState) {
        m_stcState->setText(QString::fromStdString(view.line));
        // A long line (a conflict names every claimant) ends in "…" at the
        // window's width: the pointer on it shows it whole.
        m_stcState->setToolTip(QString::fromStdString(view.line));
        // The colour says at a glance what the words say.
        QPalette colours = palette();
        const QColor colour = StateTextColour(view.kind, colours);
        if (colour.isValid()) colours.setColor(QPalette::WindowText, colour);
        m_stcState->setPalette(colours);
    }
    m_TrayIcon.SetIconAndTip(&m_stateIcons[static_cast<std::size_t>(view.kind)], TrayTip().c_str());
}

IGuardService* CGuardDlg::ServiceOnBus() const {
    IGuardService* service = m_services.guardService;
    return service && service->Present() ? service : nullptr;
}

bool CGuardDlg::ServiceProtects() const {
    return ServiceOnBus() != nullptr;
}

IGuardService* CGuardDlg::CurrentGuard() const {
    if (m_bServiceProtects) return ServiceOnBus();
    return m_local && m_local->Present() ? m_local.get() : nullptr;
}

bus::GuardStatus CGuardDlg::IdleStatus() const {
    bus::GuardStatus status;
    status.state = "lifted";
    status.description = "lifted";
    status.gateway = m_guard.GatewayIfIndex() ? m_guard.Record().m_strGatewayIP : "";
    return status;
}

// The window's own guard served its loop, or acted: the list and the state
// follow.
void CGuardDlg::GuardChanged() {
    if (m_bAutoRefresh) ShowListIfChanged();
    ShowProtectionState();
}

// Every button asks the guard of the moment, the service or this window's
// own: one path for both. The answer may come after the window is gone.
void CGuardDlg::AskGuard(GuardAction action) {
    IGuardService* guard = CurrentGuard();
    if (guard == nullptr) return;
    QPointer<CGuardDlg> self(this);
    const bool pinned = !guard->Status().gatewayMac.empty();
    guard->Ask(action, [self, action, pinned](const bus::GuardAnswer& answer) {
        if (self) self->Answered(AskedActionOf(action), answer, pinned);
    });
}

// What was done shows in the list and the state line; what was not is told
// in a box, not swallowed (a cancelled password dialog needs none).
void CGuardDlg::Answered(AskedAction action, const bus::GuardAnswer& answer, bool pinnedWhenAsked) {
    if (action == AskedAction::Clear && answer.Done()) {
        m_shownGuard = &Guard();
        m_shownGeneration = Guard().ListGeneration();
        m_model.DeleteAllItems();
    }
    RefreshArpList();
    ShowProtectionState();
    // Lifted before anything was pinned: the protection stays off until
    // asked for again, and the box says so.
    if (action == AskedAction::Lift && answer.Done() && !pinnedWhenAsked) {
        MessageBox(kNothingPinnedYet, kUnprotectCaption, MB_OK | MB_ICONINFORMATION);
    }
    if (answer.Done()) return;
    const std::string who = m_bServiceProtects ? "the service" : "this window's guard";
    Debug(("Wardlyn: " + who + " refused: " + bus::ErrorNameOf(*answer.refusal) + ": " +
           answer.detail + "\n")
              .c_str());
    if (action == AskedAction::Lift && TellLiftInItsOwnWords(answer)) return;
    if (const auto words = RefusalWords(action, answer)) {
        MessageBox(words->c_str(), "Wardlyn", MB_OK | MB_ICONWARNING);
    }
}

// The person's word settles the conflict: the service asks polkit for an
// administrator (pinning a MAC of the caller's choosing is an
// administrator's act); the window's own keeper, running as root, takes it.
void CGuardDlg::OnTrust(const std::string& gateway, const std::string& mac) {
    Debug(("Wardlyn: the user trusts " + mac + " for " + gateway + "\n").c_str());
    IGuardService* guard = CurrentGuard();
    if (guard == nullptr) return;
    QPointer<CGuardDlg> self(this);
    guard->Trust(gateway, mac, [self](const bus::GuardAnswer& answer) {
        if (self) self->Answered(AskedAction::Trust, answer, true);
    });
}

// The question stays up while the conflict lasts and goes with it; a person
// who closed it is asked again when the window is shown or the MACs change.
void CGuardDlg::ShowTrustChoice(const TrustChoice& choice) {
    if (choice.macs.empty()) {
        if (m_trustDlg) {
            m_trustDlg->hide();
            m_trustDlg->SetChoice({});
        }
        return;
    }
    if (m_trustDlg && m_trustDlg->Choice() == choice) return;
    if (!m_trustDlg) {
        m_trustDlg = std::make_unique<CTrustDlg>(
            [this](const std::string& gateway, const std::string& mac) { OnTrust(gateway, mac); },
            this);
        // Asked beside whatever the person is typing, not instead of it.
        m_trustDlg->setAttribute(Qt::WA_ShowWithoutActivating);
        m_trustDlg->CreateModeless();
    }
    m_trustDlg->SetChoice(choice);
    if (isVisible()) ShowTrustDialog();
}

// Beside the window, never over it: the window's own buttons stay where the
// person's pointer expects them while the question waits.
void CGuardDlg::ShowTrustDialog() {
    if (!m_trustDlg || m_trustDlg->Choice().macs.empty()) return;
    const QRect window = frameGeometry();
    const QSize size = m_trustDlg->frameGeometry().size();
    const QScreen* screen = this->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QPoint places[] = {
        {window.left(), window.bottom() + 1},
        {window.right() + 1, window.top()},
        {window.left(), window.top() - size.height()},
        {window.left() - size.width(), window.top()},
    };
    QPoint place = places[0];
    for (const QPoint& candidate : places) {
        if (room.isEmpty() || room.contains(QRect(candidate, size))) {
            place = candidate;
            break;
        }
    }
    m_trustDlg->move(place);
    m_trustDlg->show();
    m_trustDlg->raise();
}

// Hands the gateway to the service while it runs, and takes it back, by the
// user's earlier choice, when the service stops.
void CGuardDlg::FollowService() {
    const bool service = ServiceProtects();
    if (service == m_bServiceProtects) return;
    m_bServiceProtects = service;
    if (service) {
        Debug(
            "Wardlyn: the wardlyn service protects the gateway; this window leaves the pin to "
            "it\n");
        // The pins stay for the service to adopt, without a gap: the
        // window's guard forgets them, and lifts nothing on exit.
        if (m_local) m_local->Release();
        setWindowTitle(QString::fromUtf8((m_strCaption + " - " + kServiceCaption).c_str()));
    } else {
        Debug("Wardlyn: the wardlyn service stopped; this window protects the gateway\n");
        setWindowTitle(QString::fromUtf8(m_strCaption.c_str()));
        if (m_local) m_local->Take();
    }
    ShowListIfChanged();
    ShowProtectionState();
}

void CGuardDlg::OnProtect() {
    AskGuard(GuardAction::Protect);
}

void CGuardDlg::OnUnprotect() {
    AskGuard(GuardAction::Lift);
}

// A lift that failed, or was done only in part, in the words of 取消保护's own
// box; true when told so.
bool CGuardDlg::TellLiftInItsOwnWords(const bus::GuardAnswer& answer) {
    if (answer.refusal != bus::GuardRefusal::WriteFailed) return false;
    const bool gatewayLifted = GatewayLiftedIn(answer);
    const std::string detail =
        gatewayLifted ? answer.detail.substr(kGatewayLiftedDetail.size()) : answer.detail;
    MessageBox(((gatewayLifted ? kNextHopStillPinned : kUnprotectFailed) + detail).c_str(),
               kUnprotectCaption, MB_OK | MB_ICONWARNING);
    return true;
}

void CGuardDlg::OnClearArp() {
    if (MessageBox(kClearQuestion, "清空ARP列表", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;
    AskGuard(GuardAction::Clear);
}

void CGuardDlg::OnExit() {
    // Beside the service the gateway stays protected, and the question says so.
    const char* question = m_bServiceProtects ? kExitQuestionBesideService : kExitQuestion;
    if (MessageBox(question, "关闭程序", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;
    LeaveProgram();
}

void CGuardDlg::OnEndSession() {
    LeaveProgram();
}

void CGuardDlg::OnDisplayLost() {
    Debug("Exit Wardlyn!\n");
    LeaveOwnPins();
}

void CGuardDlg::LeaveProgram() {
    Debug("Exit Wardlyn!\n");
    LeaveOwnPins();
    ShowListIfChanged();
    EndDialog(IDOK);
    // An open box runs a loop inside the dialog's: the dialog's loop ends
    // only once the box's has.
    EndMessageBoxes();
}

// Every pin this window wrote is lifted at its end, wherever it is; an
// administrator's pin stays, and so do the service's pins while it protects.
void CGuardDlg::LeaveOwnPins() {
    if (m_bServiceProtects || !m_local) return;
    // The ending may come after the display is gone: nothing is shown of it.
    m_local->SetOnChange({});
    m_local->Leave();
}

void CGuardDlg::OnToggleRefresh() {
    m_bAutoRefresh = !m_bAutoRefresh;
    const char* text = m_bAutoRefresh ? "停止刷新(&S)" : "自动刷新(&A)";
    m_btnRefresh->setText(text);
    m_btnRefresh->setAccessibleName(QString::fromStdString(WithoutMnemonic(text)));
}

void CGuardDlg::OnCheckUpdate() {
    if (!m_services.selfUpdate) {
        // A packaged program is updated with the system, never by itself.
        MessageBox(kUpdatesFromPackages, "检查更新", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // A running executable is not replaced under itself: a copy in the
    // private temporary folder does the update and starts us again.
    const std::string module =
        m_services.modulePath.empty() ? GetModuleFileName() : m_services.modulePath;
    const auto folder = OpenUpdateFolder(m_services.tempFolder);
    if (!folder) {
        // Said before anything changes: the gateway stays protected.
        const std::string problem = folder.error().Describe();
        Debug(("No private folder for the update: " + problem + "\n").c_str());
        MessageBox((std::string(kNoPrivateFolder) + "\n" + problem).c_str(), "检查更新",
                   MB_OK | MB_ICONWARNING);
        return;
    }
    // The pin stays through the whole update: the copy needs no privileges
    // to download and check, and the program it starts again adopts the pin
    // it finds. Lifting it here would leave the gateway open to anyone on
    // the link for as long as a slow server likes.
    HandOffSteps steps;
    steps.leave = [this] { KillTimer(ID_TIMER_REFRESH); };
    steps.start = m_services.startProcess ? m_services.startProcess : StartProcess;
    steps.debug = [this](const char* text) { Debug(text); };
    if (const auto handed = HandOffUpdate(module, *folder, steps); !handed) {
        SetTimer(ID_TIMER_REFRESH, static_cast<unsigned>(m_services.refreshPeriod.count()));
        MessageBox((std::string(kUpdateNotStarted) + "\n" + handed.error().Describe()).c_str(),
                   "检查更新", MB_OK | MB_ICONWARNING);
        return;
    }
    m_bHandedOver = true;
    if (m_services.exitProcess) {
        m_services.exitProcess(0);
    } else {
        std::exit(0);
    }
}

void CGuardDlg::OnTimer(unsigned) {
    if (m_bServiceProtects) FollowService();
    // The window's own guard keeps the protection at its own ticks, whether
    // or not the list is shown afresh; beside the service (or without
    // privileges) the window lists the table itself.
    if (!(m_local && m_local->Present())) (void)m_guard.RefreshArpList();
    if (m_bAutoRefresh) ShowListIfChanged();
    ShowProtectionState();
}

void CGuardDlg::HideToTray() {
    if (PutIconInTray()) {
        if (m_trustDlg) m_trustDlg->hide();
        hide();
        return;
    }
    // No notification area on this desktop: a window hidden without an icon
    // could never come back, so it is minimised and stays with the window
    // manager, which a second start can ask to show it again. A minimised
    // Wayland window comes back only through the desktop's task bar, and a
    // desktop without a tray often has none (kiosk shells, weston, a bare
    // sway): there the window stays where it is. The next hide tries the
    // tray again.
    if (!MinimisedWindowComesBack()) {
        if (MinimisedInWindowSystem()) {
            // The title bar's own button minimised it already, and no request
            // undoes that: a fresh surface is not minimised.
            hide();
            ShowRestored();
            Debug("Wardlyn: no notification area: the minimised window is shown afresh\n");
            return;
        }
        Debug(
            "Wardlyn: no notification area, and a minimised window could not come back: the "
            "window stays\n");
        return;
    }
    CResizeDlg::OnSysCommand(SC_MINIMIZE);
}

// The caption, and under it the state in a few words.
std::string CGuardDlg::TrayTip() const {
    return m_strCaption + "\n" + m_shownState.tip;
}

// True when the icon is in the notification area.
bool CGuardDlg::PutIconInTray() {
    if (!m_TrayIcon.IsCreated()) {
        return m_TrayIcon.AddToTray(this, WM_TRAY_NOTIFY, TrayTip().c_str(),
                                    &m_stateIcons[static_cast<std::size_t>(m_shownState.kind)],
                                    IDR_TRAY_MENU);
    }
    if (!m_TrayIcon.IsHiddenFromTray()) return true;
    if (m_TrayIcon.RestoreToTray()) return true;
    // The tray went away since the icon was added: start afresh next time.
    m_TrayIcon.RemoveFromTray();
    return false;
}

void CGuardDlg::OnSysCommand(unsigned id) {
    if (id == SC_MINIMIZE) {
        HideToTray();
        return;
    }
    CResizeDlg::OnSysCommand(id);
}

LRESULT CGuardDlg::OnMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TRAY_NOTIFY) return m_TrayIcon.HandleNotification(wParam, lParam);
    return CResizeDlg::OnMessage(message, wParam, lParam);
}

bool CGuardDlg::OnCommand(int id) {
    return Dispatch<CGuardDlg>(kCommandMap, id) || CResizeDlg::OnCommand(id);
}

void CGuardDlg::OnTrayShow() {
    m_TrayIcon.HideFromTray();
    // Back in its restored size and place, also when it was maximised.
    ShowRestored();
    SetForegroundWindow();
    // A box left open holds the window: it comes to the front with it.
    RaiseMessageBoxes();
}

void CGuardDlg::showEvent(QShowEvent* event) {
    CResizeDlg::showEvent(event);
    ShowTrustDialog();
}

void CGuardDlg::OnTrayHomePage() {
    m_services.linkOpener.Open(HomePageUrl());
}

void CGuardDlg::OnDestroy() {
    KillTimer(ID_TIMER_REFRESH);
    CResizeDlg::OnDestroy();
}

}  // namespace wardlyn
