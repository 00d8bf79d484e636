// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/uMainForm.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>

#include "common/Format.h"
#include "platform/PrivilegesUnit.h"
#include "ui/AccessibleNames.h"
#include "ui/HelpText.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/StartupThreadUnit.h"
#include "ui/UpdateControllerUnit.h"
#include "ui/WindowGeometry.h"
#include "ui/WindowPalette.h"

namespace fennolux {
namespace {

const QColor WindowColour(240, 240, 240);
const QColor BannerColour(2, 56, 92);
const QColor BannerTextColour(215, 235, 255);
const QColor LineGrey(160, 160, 160);
// The design's green, darkened just enough to be read on the light grey (4.5:1).
const QColor LinkColour(13, 120, 39);
constexpr int ClientWidth = 717;
constexpr int ClientHeight = 456;
constexpr int StatusBarHeight = 19;

// A label that reports a click, for the web link.
class TLinkLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
    QLabel::mouseReleaseEvent(event);
  }
  // Reached with Tab, opened with Enter or Space as a button is.
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && OnClick) {
      OnClick();
      return;
    }
    QLabel::keyPressEvent(event);
  }
};

// A check box as the settings see it.
class TCheckBoxOption final : public IOptionControl {
 public:
  explicit TCheckBoxOption(QCheckBox& box) : Box(box) {}
  std::u16string Name() const override { return Box.objectName().toStdU16String(); }
  bool IsCheckBox() const override { return true; }
  bool Checked() const override { return Box.isChecked(); }
  void SetChecked(bool checked) override { Box.setChecked(checked); }

 private:
  QCheckBox& Box;
};

template <typename T>
T* Make(QWidget* parent, const char* name) {
  T* control = new T(parent);
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
  QLabel* label = Make<QLabel>(parent, name);
  label->setText(text);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// A widget's first colour starts from the design's whole palette, never from the desktop's:
// a dark desktop palette would otherwise put light text on the design's light grey.
QPalette OwnPalette(const QWidget* widget) {
  return widget->testAttribute(Qt::WA_SetPalette) ? widget->palette() : DesignPalette();
}

void Colour(QWidget* widget, const QColor& background) {
  QPalette palette = OwnPalette(widget);
  palette.setColor(QPalette::Window, background);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void TextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = OwnPalette(widget);
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QFrame* Line(QWidget* parent, const char* name, const QColor& colour, int y, int width) {
  QFrame* line = Make<QFrame>(parent, name);
  Colour(line, colour);
  line->setGeometry(0, y, width, 1);
  return line;
}

// A page header: a 41-pixel panel with a title and a subtitle, and a grey and a white line.
QWidget* Header(QWidget* page, const char* panel, const char* title, const QString& titleText, const char* subtitle,
                const QString& subtitleText, const char* grey, const char* white) {
  QWidget* header = Make<QWidget>(page, panel);
  Colour(header, WindowColour);
  header->setGeometry(0, 0, 701, 41);
  QLabel* heading = MakeLabel(header, title, titleText, 10, 5);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPixelSize(13);
  heading->setFont(bold);
  heading->adjustSize();
  MakeLabel(header, subtitle, subtitleText, 10, 23);
  Line(page, grey, LineGrey, 41, 701);
  Line(page, white, Qt::white, 42, 701);
  return header;
}

// The program's own picture: a memory card with a photo on it.
QPixmap AppIconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 32.0;
  QPainterPath card;
  card.moveTo(7 * s, 2 * s);
  card.lineTo(21 * s, 2 * s);
  card.lineTo(27 * s, 8 * s);
  card.lineTo(27 * s, 30 * s);
  card.lineTo(5 * s, 30 * s);
  card.lineTo(5 * s, 4 * s);
  card.closeSubpath();
  painter.fillPath(card, QColor(230, 236, 242));
  painter.setPen(QPen(QColor(120, 140, 160), 1.2 * s));
  painter.drawPath(card);
  const QRectF photo(8 * s, 12 * s, 16 * s, 14 * s);
  painter.fillRect(photo, QColor(120, 190, 240));
  painter.setBrush(QColor(255, 210, 60));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(19 * s, 16 * s), 2.2 * s, 2.2 * s);
  QPainterPath hill;
  hill.moveTo(8 * s, 26 * s);
  hill.lineTo(13 * s, 19 * s);
  hill.lineTo(17 * s, 23 * s);
  hill.lineTo(20 * s, 20 * s);
  hill.lineTo(24 * s, 26 * s);
  hill.closeSubpath();
  painter.fillPath(hill, QColor(60, 140, 70));
  return pixmap;
}

// The block devices and their sizes: reading a few small sysfs files is cheap enough to do
// every two seconds, and needs neither udev nor a privilege.
std::string BlockDeviceSignature() {
  std::string signature;
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    QFile size(QString::fromStdString("/sys/block/" + name + "/size"));
    signature += name + "=";
    if (size.open(QIODevice::ReadOnly)) signature += size.readAll().trimmed().toStdString();
    signature += ";";
  }
  return signature;
}

QIcon FallbackDriveIcon(const QStyle* style, TDriveKind kind) {
  switch (kind) {
    case TDriveKind::Optical:
      return style->standardIcon(QStyle::SP_DriveCDIcon);
    case TDriveKind::UsbDrive:
    case TDriveKind::FlashCard:
    case TDriveKind::NoMedia:
      return style->standardIcon(QStyle::SP_DriveFDIcon);
    case TDriveKind::HardDisk:
      break;
  }
  return style->standardIcon(QStyle::SP_DriveHDIcon);
}

}  // namespace

TfrmMain::TfrmMain(TWindowServices services, QWidget* parent) : QWidget(parent), WindowServices(std::move(services)) {
  if (WindowServices.Dialogs == nullptr) {
    OwnDialogs = std::make_unique<TQtFileDialogs>();
    WindowServices.Dialogs = OwnDialogs.get();
  }
  if (WindowServices.MessageBoxes == nullptr) {
    OwnMessageBoxes = std::make_unique<TQtMessageBoxes>();
    WindowServices.MessageBoxes = OwnMessageBoxes.get();
  }
  if (WindowServices.SystemActions == nullptr) {
    OwnSystemActions = std::make_unique<TSystemActions>();
    WindowServices.SystemActions = OwnSystemActions.get();
  }
  if (!WindowServices.OpenUrl) WindowServices.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!WindowServices.ListDrives) WindowServices.ListDrives = &ListAllDrives;
  if (!WindowServices.CheckInputs) {
    WindowServices.CheckInputs = [](const std::string& source, const std::filesystem::path& output,
                                    TSourceAccess access) { return CheckRunInputs(source, output, access); };
  }
  if (!WindowServices.ReadVersion) WindowServices.ReadVersion = &GetFileVersionInformation;
  if (!WindowServices.DriveSignature) WindowServices.DriveSignature = &BlockDeviceSignature;
  TLanguageServices& language = WindowServices.Language;
  if (!language.FontFamilies) language.FontFamilies = [] { return QFontDatabase::families(); };
  if (!language.SystemLanguageName) language.SystemLanguageName = &GetSystemLanguageName;
  if (!language.DesktopFolder) language.DesktopFolder = &DesktopFolder;
  BuildControls();
  RecoveryController = std::make_unique<TRecoveryController>(*this);
  UpdateController = std::make_unique<TUpdateController>(*this);
  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::BuildControls() {
  InstallAccessibleNames();  // before any control a screen reader may ask about
  setObjectName("frmMain");
  setWindowTitle("Fennolux");
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  Colour(this, WindowColour);
  resize(ClientWidth, ClientHeight);

  Panel1 = Make<QWidget>(this, "Panel1");
  Colour(Panel1, BannerColour);
  Panel1->setFocusPolicy(Qt::StrongFocus);
  imgAppIcon = Make<QLabel>(Panel1, "imgAppIcon");
  imgAppIcon->setGeometry(8, 10, 32, 32);
  Label1 = MakeLabel(Panel1, "Label1", "Fennolux", 46, 0);
  QFont title = Label1->font();
  title.setBold(true);
  title.setPixelSize(20);
  Label1->setFont(title);
  Label1->adjustSize();
  TextColour(Label1, BannerTextColour);
  Label13 = MakeLabel(Panel1, "Label13", "Get lost pictures back.", 47, 24);
  TextColour(Label13, BannerTextColour);
  cbb1 = Make<QComboBox>(Panel1, "cbb1");
  QFont selectorDesignFont("Tahoma");
  selectorDesignFont.setPointSize(8);
  cbb1->setFont(selectorDesignFont);
  cbb1->setGeometry(530, 11, 177, 21);
  Panel7 = Make<QFrame>(this, "Panel7");
  Colour(Panel7, LineGrey);
  Panel9 = Make<QFrame>(this, "Panel9");
  Colour(Panel9, Qt::white);

  PageControl1 = Make<QTabWidget>(this, "PageControl1");
  PageControl1->tabBar()->setMouseTracking(true);  // tabs highlight under the mouse

  // Recover.
  TabSheet1 = Make<QWidget>(nullptr, "TabSheet1");
  Colour(TabSheet1, WindowColour);
  PageControl1->addTab(TabSheet1, "Recover");
  Panel3 = Header(TabSheet1, "Panel3", "Label11", "Recover pictures", "Label12", "Get lost pictures back.", "Panel12",
                  "Panel13");
  Label11 = Panel3->findChild<QLabel*>("Label11");
  Label12 = Panel3->findChild<QLabel*>("Label12");
  Label9 = MakeLabel(TabSheet1, "Label9", "Select the Drive where your Pictures where lost:", 3, 60);
  // The result panel comes before the check box so that the box lies on top of it.
  pnl2 = Make<QWidget>(TabSheet1, "pnl2");
  pnl2->setGeometry(-2, 109, 591, 97);
  pnl4 = Make<QWidget>(pnl2, "pnl4");
  Label6 = MakeLabel(pnl4, "Label6", "Pictures restored:", 5, 6);
  Label3 = MakeLabel(pnl4, "Label3", "Time remaining:", 5, 28);
  Label5 = MakeLabel(pnl4, "Label5", "Status:", 5, 50);
  pnl3 = Make<QWidget>(pnl2, "pnl3");
  const auto valueLabel = [this](const char* name, const QString& text, int y, Qt::Alignment alignment) {
    QLabel* label = Make<QLabel>(pnl3, name);
    label->setText(text);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(0, y - 2, 88, 18);
    Colour(label, WindowColour);
    return label;
  };
  lblRestoredCount = valueLabel("lblRestoredCount", "0 ", 6, Qt::AlignRight);
  lblElapsedTime = valueLabel("lblElapsedTime", "0 h 0 m 0 s ", 28, Qt::AlignRight);
  lblStatus = valueLabel("lblStatus", " Ready! ", 50, Qt::AlignLeft);
  lblStatus->setMinimumSize(88, 18);  // grows with its text, never below the design's size
  PlaceResultColumns();
  cbbRecoverDrive = Make<QComboBox>(TabSheet1, "cbbRecoverDrive");
  cbbRecoverDrive->setGeometry(3, 77, 336, 22);
  cbbRecoverDrive->setToolTip("Select a drive to recover");
  cbbRecoverDrive->setIconSize(QSize(16, 16));
  cbbRecoverDrive->view()->window()->installEventFilter(this);  // its drop-down
  btnRecover = Make<QPushButton>(TabSheet1, "btnRecover");
  btnRecover->setGeometry(345, 76, 176, 28);
  btnRecover->setText("Find my Pictures");
  btnRecover->setToolTip("Start recovery");
  btnRecover->setEnabled(false);
  chkShutdown = Make<QCheckBox>(TabSheet1, "chkShutdown");
  chkShutdown->setText("Turn off computer when finished");
  chkShutdown->setToolTip("Turns off the PC when Fennolux finished recovering your pictures...");
  chkShutdown->move(345, 106);
  chkShutdown->adjustSize();

  // Settings.
  TabSheet2 = Make<QWidget>(nullptr, "TabSheet2");
  Colour(TabSheet2, WindowColour);
  PageControl1->addTab(TabSheet2, "Settings");
  Panel2 = Header(TabSheet2, "Panel2", "Label4", "Program Settings", "Label7", "Customize program settings.", "Panel4",
                  "Panel5");
  Label4 = Panel2->findChild<QLabel*>("Label4");
  Label7 = Panel2->findChild<QLabel*>("Label7");
  GroupBox1 = Make<QGroupBox>(TabSheet2, "GroupBox1");
  GroupBox1->setTitle("Only recover pictures made by:");
  GroupBox1->setGeometry(3, 62, 294, 105);
  chkCam = Make<QCheckBox>(GroupBox1, "chkCam");
  chkCam->setText("a Cam / Phone");
  chkCam->setToolTip("Only recover pictures, created by a Digicam");
  chkCam->move(24, 33);
  chkCam->adjustSize();
  chkApp = Make<QCheckBox>(GroupBox1, "chkApp");
  chkApp->setText("a Graphic Software");
  chkApp->setToolTip("Only recover pictures, created or edited by a editing software");
  chkApp->move(24, 57);
  chkApp->adjustSize();

  // About.
  TabSheet5 = Make<QWidget>(nullptr, "TabSheet5");
  Colour(TabSheet5, WindowColour);
  PageControl1->addTab(TabSheet5, "About");
  Label2 = MakeLabel(TabSheet5, "Label2", "Fennolux", 32, 48);
  QFont name = Label2->font();
  name.setBold(true);
  name.setPixelSize(13);
  Label2->setFont(name);
  Label2->adjustSize();
  lblVersion = MakeLabel(TabSheet5, "lblVersion", "Version", 32, 64);
  Label8 = MakeLabel(TabSheet5, "Label8",
                     QString::fromUtf8("\u00a9 2026 Tarnwick Software. Free software under the GNU GPL, version 3 or "
                                       "later; it comes with no warranty."),
                     32, 96);
  auto* link = new TLinkLabel(TabSheet5);
  link->setObjectName("lbl3");
  link->setText(VendorUrl());
  link->move(32, 115);
  link->adjustSize();
  link->setCursor(Qt::PointingHandCursor);
  link->setFocusPolicy(Qt::StrongFocus);
  link->setToolTip("Click to visit our website");
  TextColour(link, LinkColour);
  link->OnClick = [this] { SurfTo(VendorUrl()); };
  lbl3 = link;
  btn2 = Make<QPushButton>(TabSheet5, "btn2");
  btn2->setText("Dump captions");
  btn2->hide();
  QObject::connect(btn2, &QPushButton::clicked, this, [this] { DoDumpCaptions(); });
  PageControl1->setCurrentIndex(0);

  sbMain = new TStatusBar(this);
  sbMain->setObjectName("sbMain");
  sbMain->Panels = {{100, QString()}, {50, "Ready!"}};
  sbMain->OnDrawPanel = [this](QPainter& painter, int panel, const QRect& rect) { sbMainDrawPanel(painter, panel, rect); };
  pbMainProgress = Make<QProgressBar>(this, "pbMainProgress");
  pbMainProgress->setRange(0, 100);
  pbMainProgress->setValue(0);
  pbMainProgress->setTextVisible(false);
  tmrElapsedTimeTicker = new QTimer(this);
  tmrElapsedTimeTicker->setObjectName("tmrElapsedTimeTicker");
  tmrElapsedTimeTicker->setInterval(1000);

  BuildPicturesArea();

  QObject::connect(btnRecover, &QPushButton::clicked, this, [this] { RecoveryController->btnRecoverClicked(); });
  QObject::connect(chkShutdown, &QCheckBox::clicked, this, [this] { RecoveryController->chkShutdownClick(); });
  QObject::connect(chkCam, &QCheckBox::clicked, this, [this] { chkCamClick(chkCam); });
  QObject::connect(chkApp, &QCheckBox::clicked, this, [this] { chkCamClick(chkApp); });
  // However a box changes (a click, the stored settings at start), the page says so.
  for (QCheckBox* box : {chkCam, chkApp}) {
    QObject::connect(box, &QCheckBox::toggled, this, [this] {
      if (RecoveryController) RecoveryController->FilterChanged();
    });
  }
  QObject::connect(cbbRecoverDrive, &QComboBox::activated, this, [this](int index) { cbbRecoverDriveSelect(index); });
  QObject::connect(cbb1, &QComboBox::activated, this, [this] { cbb1Select(); });
  UseDesignPaletteInLists(*this);
  PlaceControls();
}

void TfrmMain::PlaceControls() {
  const int w = width();
  const int h = height();
  Panel1->setGeometry(0, 0, w, 41);
  // The selector keeps its distance to the right edge, so a window narrower than the design
  // (a small screen at a large scale) still shows it whole.
  cbb1->move(w - (ClientWidth - 530), 11);
  Panel7->setGeometry(0, 41, w, 1);
  Panel9->setGeometry(0, 42, w, 1);
  // Anchored on all four sides: keeps its margins to every edge of the window.
  PageControl1->setGeometry(6, 50, std::max(0, w - 12), std::max(0, h - 50 - (ClientHeight - 50 - 382)));
  sbMain->setGeometry(0, h - StatusBarHeight, w, StatusBarHeight);
}

void TfrmMain::PlaceResultColumns() {
  // Two auto-sized columns: the labels, then the values beside the widest label.
  int labelsWidth = 0;
  for (QLabel* label : {Label6, Label3, Label5}) labelsWidth = std::max(labelsWidth, label->x() + label->width());
  pnl4->setGeometry(0, 0, labelsWidth + 4, 97);
  pnl3->setGeometry(pnl4->width(), 0, 591 - pnl4->width(), 97);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
}

void TfrmMain::FormCreate() {
  // 1.
  CurrentLanguage = "ENGLISH";
  SelectorItemHeight = 0;
  // 2. ProgramFolder
  try {
    ProgramFolder = RunningProgramFolder();
  } catch (const std::exception&) {
    ProgramFolder.clear();
  }
  // 3. The settings file.
  std::filesystem::path settingsPath = WindowServices.SettingsPath;
  if (settingsPath.empty()) {
    TSettingsEnvironment environment;
    environment.ProgramFolder = ProgramFolder;
    settingsPath = SettingsFilePath(environment);
  }
  SettingsFile = std::make_unique<TSettings>(settingsPath);
  // 4.
  StringTable.Replace({});
  LanguageCodes.clear();
  // 5. and 6. The selector's font, then the packs, the choice of language and its texts;
  // selections are ignored meanwhile (Tag -1).
  PrepareLanguageSelector();
  LoadLanguageList();
  readLanguage();
  cbb1->setProperty("Tag", 0);
  sbMain->SetPanelText(1, TranslateText(TextReady));
  InstallKeys(*this);
  // 7. The drive list, in the background; read again whenever a drive comes or goes.
  LastDriveSignature = WindowServices.DriveSignature();
  StartupThreadStart();
  DriveWatch = new QTimer(this);
  DriveWatch->setInterval(WindowServices.DriveWatchInterval);
  QObject::connect(DriveWatch, &QTimer::timeout, this, [this] { CheckDrives(); });
  DriveWatch->start();
  // 8. The program's own version record.
  try {
    TApFileVersionInformationReader reader(WindowServices.ReadVersion);
    reader.SetApplicationAdditionalKeys({"Last Compile"});
    VersionInfo = reader.ApplicationInfo();
  } catch (const std::exception&) {
    VersionInfo = {};
  }
  // 9. The update check, in the background.
  DoUpdate();
  // 10. The progress bar lives in the status bar, over panel 0 (sbMainDrawPanel keeps it there).
  pbMainProgress->setParent(sbMain);
  pbMainProgress->setGeometry(sbMain->PanelRect(0).adjusted(0, 0, -1, 0));
  pbMainProgress->show();
  // 11. The banner's icon.
  const QPixmap icon = AppIconPixmap(32);
  imgAppIcon->setPixmap(icon);
  QIcon windowIcon;
  for (int size : {16, 32, 48, 64}) windowIcon.addPixmap(AppIconPixmap(size));
  setWindowIcon(windowIcon);
  // 12.
  lblVersion->setText(lblVersion->text() + " " + QString::fromStdString(VersionInfo.FileVersion) + " Beta");
  lblVersion->adjustSize();
  // 13. The privileges; a missing one is passed over (a later step that needs it fails there).
  for (const char* privilege : {"SeBackupPrivilege", "SeRestorePrivilege", "SeShutdownPrivilege", "SeManageVolumePrivilege"}) {
    bool wasEnabled = false;
    EnablePrivilege(privilege, true, wasEnabled);
  }
  // 14. btnEraseDrive is not made at all.
  // 15. The stored filter boxes.
  TCheckBoxOption camera(*chkCam);
  SettingsFile->LoadOption(camera);
  TCheckBoxOption software(*chkApp);
  SettingsFile->LoadOption(software);

  // Centred on the desktop at first show, and never larger than it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    FitToScreen(*this, QSize(ClientWidth, ClientHeight), screen->availableGeometry());
  }
}

void TfrmMain::FormDestroy() {
  if (Destroyed) return;
  Destroyed = true;
  // A run still going stops, and its worker is waited for, before anything it uses goes.
  if (DriveWatch != nullptr) DriveWatch->stop();
  UpdateController.reset();
  RecoveryController.reset();
  StartupThread.reset();
  if (SettingsFile) SettingsFile->Save();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Closing during a run stops it first; the run's last call closes the window again.
  if (RecoveryController && !RecoveryController->RequestClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

QString TfrmMain::TranslateText(std::string_view english) const {
  return TranslateText(QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size())));
}

TTranslate TfrmMain::Translator() const {
  return [this](std::string_view english) { return TranslateText(english).toStdString(); };
}

QString TfrmMain::TranslateText(const QString& english) const {
  return QString::fromStdU16String(StringTable.Translate(english.toStdU16String()));
}

QString TfrmMain::VendorUrl(const char* path) { return QString("http://") + FENNOLUX_VENDOR_HOST + path; }

void TfrmMain::SurfTo(const QString& url) { WindowServices.OpenUrl(QUrl(url)); }

void TfrmMain::TerminateApp() { close(); }

void TfrmMain::DoUpdate() { UpdateController->DoUpdate(); }

void TfrmMain::StartupThreadStart() {
  ListPending = true;
  StartupThread.reset();  // the last one has delivered its list; it has ended or is just ending
  StartupThread = std::make_unique<TStartupThread>(this, WindowServices.ListDrives,
                                                   [this](const std::vector<TDriveItem>& drives) { ShowDriveList(drives); });
}

void TfrmMain::ShowDriveList(const std::vector<TDriveItem>& drives) {
  ListPending = false;
  ApplyDriveList(drives);
}

void TfrmMain::ApplyDriveList(const std::vector<TDriveItem>& drives) {
  // Items moving under an open drop-down would put the user's click on another drive: the
  // new list waits until it closes (a newer list replaces the one waiting).
  if (cbbRecoverDrive->view()->isVisible()) {
    HeldDriveList = drives;
    return;
  }
  HeldDriveList.reset();
  RecreateDriveList(drives);
  // The focus moves only for the first list; a later one must not take it from the user.
  if (FirstList) Panel1->setFocus();
  FirstList = false;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && HeldDriveList && watched == cbbRecoverDrive->view()->window()) {
    // Queued: the click that closed the drop-down is handled first, on the items it saw.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!HeldDriveList) return;
          const std::vector<TDriveItem> drives = std::move(*HeldDriveList);
          HeldDriveList.reset();
          ApplyDriveList(drives);
        },
        Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::CheckDrives() {
  if (ListPending) return;
  const std::string signature = WindowServices.DriveSignature();
  if (signature != LastDriveSignature) {
    LastDriveSignature = signature;
    RebuildPending = true;
  }
  if (RebuildPending && !RecoveryController->RunActive()) {
    RebuildPending = false;
    StartupThreadStart();
  }
}

void TfrmMain::RecreateDriveList(const std::vector<TDriveItem>& drives) {
  btnRecover->setEnabled(false);
  FillDriveCombo(cbbRecoverDrive, drives);
  if (!RecoveryController->RunActive()) btnRecover->setEnabled(true);
}

void TfrmMain::FillDriveCombo(QComboBox* box, const std::vector<TDriveItem>& drives) {
  // A rebuilt list keeps the images the user added and, where it is still there, the choice.
  const QString selected = box->currentIndex() >= 0 ? box->currentData(SourcePathRole).toString() : QString();
  struct TKept {
    QIcon Icon;
    QString Text;
    QString Path;
  };
  std::vector<TKept> images;
  for (int i = 0; i < box->count(); ++i) {
    if (box->itemData(i, ImageFileRole).toBool()) {
      images.push_back({box->itemIcon(i), box->itemText(i), box->itemData(i, SourcePathRole).toString()});
    }
  }
  box->clear();
  const TDriveWording translate = [this](std::string_view english) { return TranslateText(english).toStdString(); };
  for (const TDriveItem& drive : drives) {
    const QIcon icon = QIcon::fromTheme(QString::fromStdString(drive.Icon), FallbackDriveIcon(style(), drive.Kind));
    box->addItem(icon, QString::fromStdString(DriveText(drive, translate)), QString::fromStdString(drive.Path));
  }
  for (const TKept& image : images) {
    box->addItem(image.Icon, image.Text, image.Path);
    box->setItemData(box->count() - 1, true, ImageFileRole);
  }
  // Beyond the drives: a disk image made earlier (dd, ddrescue) is searched the same way.
  box->addItem(style()->standardIcon(QStyle::SP_DirOpenIcon), TranslateText(TextImageItem));
  box->setItemData(box->count() - 1, true, ImagePickerRole);
  int index = drives.empty() && images.empty() ? -1 : 0;
  for (int i = 0; i < box->count() && !selected.isEmpty(); ++i) {
    if (box->itemData(i, SourcePathRole).toString() == selected) index = i;
  }
  box->setCurrentIndex(index);
  LastDriveIndex = box->currentIndex();
}

void TfrmMain::cbbRecoverDriveSelect(int index) {
  if (index < 0 || !cbbRecoverDrive->itemData(index, ImagePickerRole).toBool()) {
    LastDriveIndex = index;
    return;
  }
  const QString filter = TranslateText(TextDiskImages) + " (*.img *.dd *.raw *.bin *.iso *.dmg);;" +
                         TranslateText(TextAllFiles) + " (*)";
  const std::optional<QString> file = Dialogs().ChooseImageFile(this, TranslateText(TextImageTitle), filter);
  if (!file) {
    cbbRecoverDrive->setCurrentIndex(LastDriveIndex);
    return;
  }
  AddImageItem(*file);
}

void TfrmMain::AddImageItem(const QString& path) {
  const QFileInfo info(path);
  const QString absolute = info.absoluteFilePath();
  for (int i = 0; i < cbbRecoverDrive->count(); ++i) {
    if (cbbRecoverDrive->itemData(i, SourcePathRole).toString() == absolute) {
      cbbRecoverDrive->setCurrentIndex(i);
      LastDriveIndex = i;
      return;
    }
  }
  const QString text = "[" + info.fileName() + "] " + QString::fromStdString(FormatBytes(static_cast<uint64_t>(info.size()), Translator())) +
                       " (" + info.absolutePath() + ")";
  const int at = cbbRecoverDrive->count() - 1;  // before the "Disk image file..." item
  cbbRecoverDrive->insertItem(at, QIcon::fromTheme("media-optical", style()->standardIcon(QStyle::SP_FileIcon)), text,
                              absolute);
  cbbRecoverDrive->setItemData(at, true, ImageFileRole);
  cbbRecoverDrive->setCurrentIndex(at);
  LastDriveIndex = at;
}

QString TfrmMain::SelectedSource() const {
  const int index = cbbRecoverDrive->currentIndex();
  if (index < 0) return {};
  return cbbRecoverDrive->itemData(index, SourcePathRole).toString();
}

void TfrmMain::sbMainDrawPanel(QPainter& painter, int panel, const QRect& rect) {
  if (panel == 0) {
    // The progress bar covers the panel, one pixel short on the right.
    const QRect bar(rect.left(), rect.top(), rect.width() - 1, rect.height());
    if (pbMainProgress->parentWidget() == sbMain && pbMainProgress->geometry() != bar) pbMainProgress->setGeometry(bar);
    return;
  }
  if (panel != 1) return;
  QFont panelFont(font().family());
  panelFont.setPixelSize(font().pixelSize());
  painter.setFont(panelFont);
  const QString& text = sbMain->Panels[1].Text;
  // The panel follows its text: one and a half times the text's width.
  const int wanted = static_cast<int>(painter.fontMetrics().horizontalAdvance(text) * 1.5);
  if (wanted != sbMain->Panels[1].Width) {
    sbMain->SetPanelWidth(1, wanted);
    return;  // painted again at the new width
  }
  painter.fillRect(rect, Qt::white);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setClipRect(rect);
  painter.drawText(QRect(rect.left() + 1, rect.top(), rect.width() - 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
}

void TfrmMain::chkCamClick(QCheckBox* box) {
  TCheckBoxOption option(*box);
  const TSettingsResult result = SettingsFile->SaveOption(option);
  if (!result) {
    MessageBoxes().Inform(this, TranslateText(TRecovery::TextNoticeCaption),
                          QString::fromStdString(SettingsFailureText(result, SettingsFile->Path(), Translator())));
  }
}

}  // namespace fennolux
