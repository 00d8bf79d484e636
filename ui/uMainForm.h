// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>
#include <QUrl>
#include <QWidget>

#include "common/StringTable.h"
#include "engine/Recovery.h"
#include "engine/RunChecks.h"
#include "platform/DriveListUnit.h"
#include "platform/SettingsUnit.h"
#include "platform/SystemActionsUnit.h"
#include "platform/VersionInfoUnit.h"
#include "ui/DialogsUnit.h"
#include "ui/LanguageUnit.h"
#include "ui/RecoveryView.h"
#include "ui/StatusBarUnit.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTranslator;

namespace fennolux {

class TPictureGallery;
class TRecoveryController;
class TStartupThread;
class TUpdateController;
class TUpdaterThread;

/// What the window uses of the outside world. Every member left empty means the real thing;
/// tests fill in fakes, so no test opens a dialog, powers off or reads the real drives.
/// Pointers are not owned and must outlive the window.
struct TWindowServices {
  IFileDialogs* Dialogs = nullptr;
  IMessageBoxes* MessageBoxes = nullptr;
  ISystemActions* SystemActions = nullptr;
  /// Opens a web address in the user's browser (QDesktopServices).
  std::function<bool(const QUrl&)> OpenUrl;
  /// Where settings.ini lives (SettingsFilePath for the running program).
  std::filesystem::path SettingsPath;
  /// Lists the drives for the drive box, on the startup thread (EnumerateDrives, all drives).
  std::function<std::vector<TDriveItem>()> ListDrives;
  /// The check before a run (CheckRunInputs).
  std::function<TInputCheck(const std::string& source, const std::filesystem::path& output, TSourceAccess access)>
      CheckInputs;
  /// How a run opens its source. Empty means the real thing, the command line's way
  /// (app/RunSetup.h, RunSettingsFor): by path, and a drive the user may not open is asked of udisks2,
  /// where polkit asks for the password. Tests give their own opener with its SourceAccess.
  TVolumeOpener VolumeOpener;
  TSourceAccess SourceAccess = TSourceAccess::OpenByPath;
  /// Largest read of a run; tests make it small so runs on small images have many blocks.
  int64_t BlockSizeLimit = DefaultBlockSizeLimit;
  /// The version record's reader (GetFileVersionInformation of the running program).
  TApFileVersionInformationReader::TReadFunction ReadVersion;
  /// A short text that changes when a drive appears or goes (the block devices and their
  /// sizes, from /sys/block), read on the window's thread at every DriveWatchInterval.
  std::function<std::string()> DriveSignature;
  int DriveWatchInterval = 2000;  ///< milliseconds
  /// Installed fonts, the user's language and desktop folder, for the language step.
  TLanguageServices Language;
  /// Called by DoUpdate with the update check's thread, inputs filled in, before it starts:
  /// may change any of them (an HTTP fake, another folder, a key); false starts no check.
  /// Empty: the real check against the vendor's site. Tests never reach the network.
  std::function<bool(TUpdaterThread& updater)> PrepareUpdateCheck;
};

/// The program's only window (`TfrmMain`, unit `uMainForm`): the banner, the Recover,
/// Settings and About pages, and the status bar with its progress bar. It owns the settings,
/// the recovery controller and the startup thread for its whole life.
/// Qt object names are the control names, so the language packs find controls by them.
/// Thread contract: the window's thread only; workers reach it through queued calls.
class TfrmMain final : public QWidget, public IRecoveryView {
 public:
  /// Builds the window and runs FormCreate.
  explicit TfrmMain(TWindowServices services = {}, QWidget* parent = nullptr);
  /// Runs FormDestroy: a run still going is stopped and waited for, the settings are written.
  ~TfrmMain() override;

  /// Returns the wording's translation from StringTable (names compared without regard to
  /// letter case), or the wording itself when the table has none. Any thread: the table is
  /// replaced whole while a worker may be translating.
  QString TranslateText(std::string_view english) const override;
  QString TranslateText(const QString& english) const;
  QString TranslateText(const char* english) const { return TranslateText(std::string_view(english)); }
  /// TranslateText in the form code below the window takes, for messages it puts together
  /// from several wordings (a run's failure reason, an input check). Any thread; valid
  /// while the window lives.
  TTranslate Translator() const override;

  /// Fills LanguageCodes from the built-in list and the selector with each pack's name.
  void LoadLanguageList();
  /// Chooses the language (settings, else the user's language, else ENGLISH), stores and
  /// saves the choice, loads its pack into StringTable and puts it on the window.
  void readLanguage();
  /// The user picked a language in the selector (ignored while its Tag is -1).
  void cbb1Select();
  /// The selector's entry height: that of "中文日本語" in its font, plus 4 pixels.
  int cbb1MeasureItem(int index);
  /// Draws selector entry `index` into `rect` in the colours `option` gives for its state.
  void cbb1DrawItem(QPainter& painter, int index, const QRect& rect, const QStyleOptionViewItem& option);
  /// The hidden btn2: writes every control's caption and hint to translate/dump.ini on the
  /// desktop, keeping what the file held. False when the file could not be written.
  bool DoDumpCaptions();
  /// Where DoDumpCaptions writes.
  std::filesystem::path DumpFilePath() const;

  /// Opens `url` in the user's browser; a failure is passed over.
  void SurfTo(const QString& url);
  /// The web address `lbl3` shows and opens.
  static QString VendorUrl(const char* path = "/");
  /// Ends the program as the user closing the window would (a run is stopped first).
  void TerminateApp();
  /// Starts the update check in the background (once, from FormCreate).
  void DoUpdate();

  /// The drive list has arrived from the startup thread (queued to the window's thread).
  /// While the drive box's drop-down is open the box keeps its items; the list is put in
  /// once the drop-down closes.
  void ShowDriveList(const std::vector<TDriveItem>& drives);
  /// Fills the drive box from `drives` (first item selected) with the button disabled
  /// meanwhile; enables the button afterwards unless a run is going.
  void RecreateDriveList(const std::vector<TDriveItem>& drives);
  /// The user picked item `index` of the drive box (QComboBox::activated): the last item
  /// asks for a disk image file and adds it.
  void cbbRecoverDriveSelect(int index);
  /// Looks whether the drives changed; if so the list is read again, at once or, during a
  /// run, once the run has ended (a run keeps its source whatever the box shows).
  void CheckDrives();
  /// The source path of the selected drive item; empty when none is selected.
  QString SelectedSource() const override;

  TRecoveryController& Controller() { return *RecoveryController; }
  TSettings& Settings() { return *SettingsFile; }
  const TWindowServices& Services() const override { return WindowServices; }
  IFileDialogs& Dialogs() override { return *WindowServices.Dialogs; }
  IMessageBoxes& MessageBoxes() override { return *WindowServices.MessageBoxes; }
  ISystemActions& SystemActions() override { return *WindowServices.SystemActions; }

  // What the recovery controller shows (IRecoveryView).
  bool CameraFilterChosen() const override;
  bool SoftwareFilterChosen() const override;
  bool ShutdownChosen() const override;
  void ShowRecoverButton(const QString& caption, bool enabled) override;
  bool RecoverButtonEnabled() const override;
  void ShowStatus(const QString& text) override;
  void ShowStatusLine(const QString& text) override;
  void ShowStatusDetail(const QString& text) override;
  void ShowCount(uint32_t pictures) override;
  void ShowTimeLeft(const QString& text) override;
  void ShowProgress(int position) override;
  int ShownProgress() const override;
  void ShowFilterNotice(const QString& text) override;
  void ClearRunResult() override;
  void AddPicture(const QString& path) override;
  void ShowRunResult(const TRunResultView& result) override;
  QTimer& Ticker() override { return *tmrElapsedTimeTicker; }
  void CloseSoon() override;
  QWidget* DialogParent() override { return this; }

  /// Item data roles of the drive box.
  static constexpr int SourcePathRole = Qt::UserRole;
  static constexpr int ImagePickerRole = Qt::UserRole + 1;
  static constexpr int ImageFileRole = Qt::UserRole + 2;  ///< an image the user added

  /// The window's own English wordings; each doubles as a translation key.
  static constexpr const char* TextImageItem = "Disk image file...";
  static constexpr const char* TextImageTitle = "Select a disk image file to search";
  static constexpr const char* TextReady = "Ready!";
  /// The image dialog's file types; the patterns after them are not translated.
  static constexpr const char* TextDiskImages = "Disk images";
  static constexpr const char* TextAllFiles = "All files";
  static constexpr const char* TextOpenFolder = "Open folder";

  // Controls, named as in the design.
  QWidget* Panel1 = nullptr;
  QLabel* imgAppIcon = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label13 = nullptr;
  QComboBox* cbb1 = nullptr;
  QFrame* Panel7 = nullptr;
  QFrame* Panel9 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* Panel3 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label9 = nullptr;
  QComboBox* cbbRecoverDrive = nullptr;
  QPushButton* btnRecover = nullptr;
  QCheckBox* chkShutdown = nullptr;
  QWidget* pnl2 = nullptr;
  QWidget* pnl4 = nullptr;
  QWidget* pnl3 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* lblRestoredCount = nullptr;
  QLabel* lblElapsedTime = nullptr;
  QLabel* lblStatus = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label7 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QCheckBox* chkCam = nullptr;
  QCheckBox* chkApp = nullptr;
  QWidget* TabSheet5 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* lbl3 = nullptr;
  QPushButton* btn2 = nullptr;  ///< hidden: the caption dump of the language packs
  // Beyond the design: the Recovery page's free area, which grows with the window.
  QWidget* pnlPictures = nullptr;
  QLabel* lblFilterNotice = nullptr;    ///< which pictures the filter keeps, before a run
  QFrame* pnlResult = nullptr;          ///< how the last run went
  QLabel* lblResultHeadline = nullptr;
  QLabel* lblResultDetails = nullptr;
  QPushButton* btnOpenFolder = nullptr;
  TPictureGallery* lstPictures = nullptr;  ///< the pictures as they come back
  TStatusBar* sbMain = nullptr;
  QProgressBar* pbMainProgress = nullptr;
  QTimer* tmrElapsedTimeTicker = nullptr;

  // Window state (the rest lives in the recovery controller).
  QString CurrentLanguage;
  int SelectorItemHeight = 0;
  std::filesystem::path ProgramFolder;
  QString UIFontName;
  TLanguageStrings StringTable;
  std::vector<QString> LanguageCodes;
  TApFileVersionInformation VersionInfo;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  /// Applies a drive list held while the drive box's drop-down was open, once it closes.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildPicturesArea();
  void PlacePicturesArea();
  void FormCreate();
  void FormDestroy();
  void PlaceControls();
  void PlaceResultColumns();
  void PrepareLanguageSelector();
  void UseQtOwnTexts(const QString& code);
  void StartupThreadStart();
  void ApplyDriveList(const std::vector<TDriveItem>& drives);
  void FillDriveCombo(QComboBox* box, const std::vector<TDriveItem>& drives);
  void sbMainDrawPanel(QPainter& painter, int panel, const QRect& rect);
  void chkCamClick(QCheckBox* box);
  void AddImageItem(const QString& path);

  TWindowServices WindowServices;
  std::unique_ptr<IFileDialogs> OwnDialogs;
  std::unique_ptr<IMessageBoxes> OwnMessageBoxes;
  std::unique_ptr<ISystemActions> OwnSystemActions;
  std::unique_ptr<TSettings> SettingsFile;
  std::unique_ptr<TRecoveryController> RecoveryController;
  std::unique_ptr<TStartupThread> StartupThread;
  std::unique_ptr<TUpdateController> UpdateController;
  /// Qt's own texts (the message boxes' buttons, the file dialog) in the chosen language;
  /// null in English. Installed on the application while it lives.
  std::unique_ptr<QTranslator> QtOwnTexts;
  int LastDriveIndex = -1;
  QString ResultFolder;  // what "Open folder" opens
  bool Destroyed = false;
  QTimer* DriveWatch = nullptr;
  std::string LastDriveSignature;
  bool ListPending = false;     // a list is being read
  bool RebuildPending = false;  // the drives changed during a run
  bool FirstList = true;
  std::optional<std::vector<TDriveItem>> HeldDriveList;  // arrived while the drop-down was open
};

}  // namespace fennolux
