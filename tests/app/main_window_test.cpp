// The real window on the simulated programmer and cable, driven as an operator drives it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QClipboard>
#include <QCompleter>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QWheelEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/auto_button.h"
#include "app/caption_progress.h"
#include "app/difference_bar.h"
#include "app/hex_view.h"
#include "app/last_file_dialog.h"
#include "app/main_window.h"
#include "app/operator_panel.h"
#include "app/window_options.h"
#include "console/job_record.h"
#include "app/property_grid.h"
#include "app/settings_grid_items.h"
#include "app/status_list.h"
#include "app/window_view.h"
#include "console/console.h"
#include "console/info_save.h"
#include "data/hex_file.h"
#include "data/profile.h"
#include "engine/catalogue.h"
#include "engine/programmer_manager.h"
#include "tests/app/window_probe.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

using korvan::Button;
using korvan::SettingItem;

namespace {

// Generous: a whole job on the simulator takes well under a second.
constexpr int kDeadlineMs = 30000;

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsOnTheStatusPageWithTheFirstStartSettings();
    void eachOperationButtonRunsAndGivesTheControlsBack();
    void autoRunsTheButtonsMarkedByRightClicksAndEnterStartsIt();
    void aWholeAutoJobRunsOnTheFtdiAndGpioTwins();
    void anEditInTheBuffer1ViewReachesTheChipAtTheNextWrite();
    void anEditInTheBuffer2ViewReachesTheSavedFile();
    void verifyMarksExactlyTheBytesThatDiffer();
    void aSilentProgrammerLeavesTheWindowResponsiveWithTheFailureShown();
    void aMissingPortSaysWhichDeviceItTried();
    void theTabsAndTheStatusLinesChooseThePage();
    void theSettingsGridRestoresAndSavesTheRecordAndThePortMap();
    void closingWritesKorvanIniAndLastFileIni();
    void exitSavesAsClosingDoesAndLeavesTheEventLoopWithZero();
    void theChipListEditorStartsInTheProgramDirectoryAndAMissingOneShowsNothing();
    void withoutADisplayTheProgramSaysSoInOneLine();
    void aLargeHexFileIsReadWhileTheWindowKeepsHandlingEvents();
    void eachAutoRunStampsTheNextSerialNumberAndAppendsItsRecord();
    void theRecentListOpensTheHighlightedEntryAndKeepsOnlyFilesThatLoaded();
    void theNameFieldsCompletionListClosesWithTheOpenDialog();
    void closingDuringAWriteAsksAndOnYesCutsItOffSaysSoAndSaves();
    void escapeDuringAWriteAsksAndOnYesStopsItAndTheWindowGoesOn();
    void theDifferenceBannerFollowsLoadsWritesAndEditsOfBothBuffers();
    void aHexFileWithWrongChecksumsCanBeOpenedAnywayAndTheStatusListSaysSo();
    void theWheelChangesTheChipOnlyWhenTheListHasTheFocus();
    void lockChipStopsAnAutoRunOnAnotherChipBeforeTheErase();
    void thePanelShowsEachRunsResultTheCountersTheImageAndTheChip();
    void theImageLineCountsTheImageItselfAndFollowsTheSelectedChip();
    void aChipThatReadsBlankAfterItsLockMayBeLocked();
    void theProductionSettingsAreEditedCheckedAtOnceAndUsedFromTheNextRun();
    void theRecordsAndSettingsStillQueuedAtCloseAreKept();
    void aFileLoadedWhileTheWorkerWaitsIsOfferedAtOnceAndWrittenInItsTurn();
    void theStatusListIsCopiedAndSavedAndTheKeysReachTheCommands();
    void aFileNamedOnTheCommandLineIsLoadedAtStart();
    void blankAndStopAreCommandsOfTheirOwn();
    void theWindowThreadIsNeverHeldUpDuringAnAutoJob_data();
    void theWindowThreadIsNeverHeldUpDuringAnAutoJob();
    void anEditAnsweredBehindALockedRecordHoldsUpNeitherTheWindowNorARunStartedBeforeIt();

private:
    korvan::WindowSetup Simulated(int programmerType);
    void StartWindow(korvan::WindowSetup setup);
    void WaitUntilIdle();
    bool HasLine(const std::string& text) const;
    QByteArray StatusText() const;
    void OpenImage(const std::string& path);
    void Click(Button button);
    // Clicks `button` and waits for `endLine` and for the controls to come back.
    void RunStep(Button button, const std::string& endLine);
    std::string WriteImage(std::uint8_t first);
    // On the cable: the counting image written to the chip, then one with `changes` opened.
    void WriteThenOpenChanged(const std::vector<std::pair<std::size_t, std::uint8_t>>& changes);
    std::string KorvanIniAfter(const std::function<void()>& leave);
    // Starts a write on the paced serial simulator and waits until it is under way.
    void StartSlowWrite();
    korvan::LastFileDialog& ShowOpenDialog();
    void TurnOnProduction(const std::string& ini);

    std::unique_ptr<korvan::testing::TempDir> dir_;
    std::unique_ptr<korvan::MainWindow> window_;
};

// The operator types the whole path into the dialog's name field and presses Enter.
void TypeFileName(QFileDialog& dialog, const std::string& path) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setText(QString::fromStdString(path));
    QTest::keyClick(name, Qt::Key_Return);
}

void MainWindowTest::init() {
    dir_ = std::make_unique<korvan::testing::TempDir>();
    std::filesystem::copy_file(korvan::testing::BuiltProgramDir() + "ChipList.chip", dir_->file("ChipList.chip"));
}

void MainWindowTest::cleanup() {
    window_.reset();
    dir_.reset();
}

// The catalogue's AT89C52, for the serial programmer (0) or a cable (1..3).
korvan::WindowSetup MainWindowTest::Simulated(int programmerType) {
    korvan::ChipCatalogue catalogue;
    catalogue.Load(dir_->file("ChipList.chip"));
    const std::size_t chip = catalogue.Resolve(programmerType == 0 ? "AT89C52" : "AT89S52").value_or(0);
    korvan::InfoSave record = korvan::FirstStartInfoSave();
    record.programmerType = programmerType;
    record.chipIndex = static_cast<std::int32_t>(chip);
    korvan::WriteInfoSave(dir_->file("Korvan.ini"), record);
    return korvan::testing::SimulatedWindow(dir_->dir(), catalogue[chip]);
}

void MainWindowTest::StartWindow(korvan::WindowSetup setup) {
    window_ = std::make_unique<korvan::MainWindow>(std::move(setup));
    korvan::testing::ShowAndStart(*window_);
}

void MainWindowTest::WaitUntilIdle() { korvan::testing::WaitUntilIdle(*window_); }

QByteArray MainWindowTest::StatusText() const { return korvan::testing::StatusText(*window_); }

bool MainWindowTest::HasLine(const std::string& text) const { return korvan::testing::HasLine(*window_, text); }

void MainWindowTest::Click(Button button) {
    QTest::mouseClick(window_->controls().button(button), Qt::LeftButton);
}

void MainWindowTest::RunStep(Button button, const std::string& endLine) {
    Click(button);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine(endLine), StatusText(), kDeadlineMs);
    WaitUntilIdle();
}

// A 4 KiB binary image counting up from `first`.
std::string MainWindowTest::WriteImage(std::uint8_t first) {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(first + i));
    }
    dir_->Write("image.bin", bytes);
    return dir_->file("image.bin");
}

void MainWindowTest::WriteThenOpenChanged(const std::vector<std::pair<std::size_t, std::uint8_t>>& changes) {
    StartWindow(Simulated(1));
    WaitUntilIdle();
    OpenImage(WriteImage(0x00));
    RunStep(Button::Erase, "Programmer: Erase Done.");
    RunStep(Button::Write, "Programmer: Writing Done.");
    std::string changed = dir_->Read("image.bin");
    for (const auto& [offset, byte] : changes) {
        changed[offset] = static_cast<char>(byte);
    }
    dir_->Write("changed.bin", changed);
    OpenImage(dir_->file("changed.bin"));
}

// Through the Open button and its dialog, as the operator does.
void MainWindowTest::OpenImage(const std::string& path) {
    Click(Button::Open);
    korvan::LastFileDialog* dialog = window_->openDialog();
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    TypeFileName(*dialog, path);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + path + " Buffer1(4096 Bytes)."), StatusText(), kDeadlineMs);
}

void MainWindowTest::startsOnTheStatusPageWithTheFirstStartSettings() {
    korvan::WindowSetup setup = Simulated(0);
    std::filesystem::remove(dir_->file("Korvan.ini"));
    StartWindow(std::move(setup));
    WaitUntilIdle();
    const korvan::WindowControls& controls = window_->controls();
    QCOMPARE(controls.pages->currentIndex(), static_cast<int>(korvan::StatusPage));
    QVERIFY(HasLine("Korvan v2.3"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Korvan v2.3"));
    QVERIFY(!window_->windowIcon().isNull());
    // The first-start values are shown, not empty items.
    const korvan::SettingsGridItems& page = window_->settingsItems();
    QCOMPARE(controls.grid->ValueText(page.ItemId(SettingItem::BaudRate)), QStringLiteral("9600"));
    QVERIFY(controls.grid->ValueText(page.ItemId(SettingItem::Port)).startsWith(QStringLiteral("COM 1")));
    QCOMPARE(controls.grid->ValueText(page.ItemId(SettingItem::AutoCheck)), QStringLiteral("True"));
    QVERIFY(!controls.grid->ValueText(page.ItemId(SettingItem::ProgrammerType)).isEmpty());
    QCOMPARE(controls.lockBits->count(), 3);
    QCOMPARE(controls.lockBits->currentText(), QStringLiteral("Lock Bit-3"));
    QVERIFY(!controls.lockBits->isVisible());
    QVERIFY(controls.chips->count() > 0);
    QVERIFY(!controls.progress->isVisible());
}

void MainWindowTest::eachOperationButtonRunsAndGivesTheControlsBack() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    OpenImage(WriteImage(0x10));
    const std::pair<Button, std::string> steps[] = {
        {Button::Check, "Programmer: Chip(Code: "},
        {Button::Erase, "Programmer: Erase Done."},
        {Button::Write, "Programmer: Writing Done."},
        {Button::Read, "Programmer: Reading Done."},
        {Button::Verify, "-------------------Verification Done------------------"},
        {Button::Encrypt, "Programmer: Write Lock Bit Done."},
    };
    for (const auto& [button, line] : steps) {
        Click(button);
        QTRY_VERIFY2_WITH_TIMEOUT(HasLine(line), StatusText(), kDeadlineMs);
        WaitUntilIdle();
        for (korvan::AutoButton* control : window_->controls().buttons) {
            QVERIFY(control->isEnabled() || control == window_->controls().button(Button::WriteBit));
            QCOMPARE(control->status(), 0);
        }
    }
    QVERIFY(HasLine("All Data Matched!"));
}

void MainWindowTest::aWholeAutoJobRunsOnTheFtdiAndGpioTwins() {
    for (const auto& [type, selected] : {std::pair{4, "Selected FTDI USB Bit-Bang Programmer"},
                                         std::pair{5, "Selected Linux GPIO Programmer"}}) {
        StartWindow(Simulated(type));
        WaitUntilIdle();
        QVERIFY2(HasLine(selected), StatusText().constData());
        OpenImage(WriteImage(static_cast<std::uint8_t>(0x20 + type)));
        // First start marks Open, Erase, Write and Verify for Auto.
        QTest::keyClick(window_.get(), Qt::Key_Return);
        QTRY_VERIFY2_WITH_TIMEOUT(HasLine("All Data Matched!"), StatusText(), kDeadlineMs);
        WaitUntilIdle();
        QVERIFY(HasLine("Programmer: Writing Done."));
        QVERIFY(!window_->console().failed());
        window_.reset();
    }
}

void MainWindowTest::autoRunsTheButtonsMarkedByRightClicksAndEnterStartsIt() {
    StartWindow(Simulated(1));
    WaitUntilIdle();
    const korvan::WindowControls& controls = window_->controls();
    // First start marks Open, Erase, Write and Verify; unmark Verify, mark Encrypt.
    QTest::mouseClick(controls.button(Button::Verify), Qt::RightButton);
    QTest::mouseClick(controls.button(Button::Encrypt), Qt::RightButton);
    QTest::mouseClick(controls.button(Button::Save), Qt::RightButton);  // not auto capable
    QCOMPARE(controls.button(Button::Encrypt)->text(), QStringLiteral("(Auto) Encrypt"));
    QCOMPARE(controls.button(Button::Verify)->text(), QStringLiteral("Verify"));
    QCOMPARE(controls.button(Button::Save)->text(), QStringLiteral("Save"));
    QVERIFY(window_->console().AutoState(Button::Encrypt));
    QVERIFY(!window_->console().AutoState(Button::Verify));

    OpenImage(WriteImage(0x40));
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Programmer: Write Lock Bit Done."), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QVERIFY(HasLine("Programmer: Erase Done."));
    QVERIFY(HasLine("Programmer: Writing Done."));
    QVERIFY(!HasLine("-------------------Verification Starts------------------"));
    QVERIFY(!window_->console().failed());
}

void MainWindowTest::anEditInTheBuffer1ViewReachesTheChipAtTheNextWrite() {
    StartWindow(Simulated(1));
    WaitUntilIdle();
    OpenImage(WriteImage(0x00));
    korvan::HexView& buffer1 = *window_->controls().buffer1;
    window_->controls().pages->setCurrentIndex(korvan::Buffer1Page);
    buffer1.setFocus();
    buffer1.SetCursorOffset(0x10);
    const korvan::BufferModel& shown = window_->console().buffer1();
    const std::uint8_t loaded = shown.At(0x10);
    QTest::keyClicks(&buffer1, QStringLiteral("A5"));
    QCOMPARE(shown.At(0x10), std::uint8_t{0xA5});
    QCOMPARE(shown.image()[0x10], loaded);  // not in Buffer1 before a write
    // Both digits are one step: Ctrl+Z gives the loaded byte back, Ctrl+Y the edit.
    QTest::keyClick(&buffer1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shown.At(0x10), loaded);
    QVERIFY(!shown.HasUnwrittenEdits());
    QTest::keyClick(&buffer1, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(shown.At(0x10), std::uint8_t{0xA5});
    QVERIFY(shown.IsUnwritten(0x10));

    RunStep(Button::Erase, "Programmer: Erase Done.");
    RunStep(Button::Write, "Programmer: Writing Done.");
    QVERIFY(!shown.HasUnwrittenEdits());
    RunStep(Button::Read, "Programmer: Reading Done.");
    QCOMPARE(window_->console().buffer2().At(0x10), std::uint8_t{0xA5});
    QCOMPARE(window_->console().buffer2().At(0x11), std::uint8_t{0x11});
}

void MainWindowTest::anEditInTheBuffer2ViewReachesTheSavedFile() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    RunStep(Button::Read, "Programmer: Reading Done.");
    korvan::HexView& buffer2 = *window_->controls().buffer2;
    window_->controls().pages->setCurrentIndex(korvan::Buffer2Page);
    buffer2.setFocus();
    buffer2.SetCursorOffset(0x20);
    QTest::keyClicks(&buffer2, QStringLiteral("3C"));

    Click(Button::Save);
    QFileDialog* dialog = window_->saveDialog();
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    const std::string path = dir_->file("dump.bin");
    TypeFileName(*dialog, path);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Buffer2 has " + path + "(33 Bytes)."), StatusText(), kDeadlineMs);
    const std::string saved = dir_->Read("dump.bin");
    QCOMPARE(saved.size(), std::size_t{33});
    QCOMPARE(static_cast<std::uint8_t>(saved[0x20]), std::uint8_t{0x3C});
}

void MainWindowTest::verifyMarksExactlyTheBytesThatDiffer() {
    // Buffer1 holds another image, two bytes apart from the chip's.
    WriteThenOpenChanged({{0x123, 0xFE}, {0x7FF, 0x00}});
    RunStep(Button::Verify, "Total 2 Bytes Wrong!");

    const korvan::BufferModel& buffer2 = window_->console().buffer2();
    QCOMPARE(buffer2.DifferenceCount(), std::size_t{2});
    for (std::size_t offset = 0; offset < buffer2.size(); ++offset) {
        QCOMPARE(buffer2.IsMarked(offset), offset == 0x123 || offset == 0x7FF);
    }
    window_->controls().pages->setCurrentIndex(korvan::Buffer2Page);
    QTRY_VERIFY(window_->controls().differences->isVisible());
    auto* summary = window_->controls().differences->findChild<QLabel*>();
    QVERIFY(summary != nullptr);
    QCOMPARE(summary->text(), QStringLiteral("2 bytes differ from Buffer1"));
}

// A serial device that takes every byte and never answers.
class SilentPort {
public:
    SilentPort() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
    }
    ~SilentPort() { ::close(master_); }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

void MainWindowTest::aSilentProgrammerLeavesTheWindowResponsiveWithTheFailureShown() {
    SilentPort port;
    korvan::WindowSetup setup = Simulated(0);
    setup.programmer.simulate = false;
    setup.programmer.devicePath = port.path();
    setup.programmer.answerTimeouts = {std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};
    StartWindow(std::move(setup));

    // While the programmer keeps silent, the window goes on handling its events at once.
    QElapsedTimer waited;
    waited.start();
    qint64 longestGap = 0;
    qint64 last = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, waited.elapsed() - last);
        last = waited.elapsed();
        window_->repaint();
    });
    ticker.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(window_->console().initReported(), kDeadlineMs);
    Click(Button::Check);
    QTRY_VERIFY_WITH_TIMEOUT(window_->console().failed(), kDeadlineMs);
    ticker.stop();
    QVERIFY2(longestGap < 750, qPrintable(QStringLiteral("the window stalled for %1 ms").arg(longestGap)));
    QTRY_VERIFY_WITH_TIMEOUT(window_->console().CommandEnabled(Button::Check), kDeadlineMs);
    QVERIFY(window_->controls().button(Button::Check)->isEnabled());
    QCOMPARE(window_->controls().pages->currentIndex(), static_cast<int>(korvan::StatusPage));
    QVERIFY(window_->controls().status->SelectedRow() == window_->controls().status->lines().rowCount() - 1);
}

void MainWindowTest::aMissingPortSaysWhichDeviceItTried() {
    korvan::WindowSetup setup = Simulated(0);
    setup.programmer.simulate = false;
    setup.programmer.devicePath = dir_->file("ttyUSB9");
    StartWindow(std::move(setup));
    QTRY_VERIFY_WITH_TIMEOUT(window_->console().initReported() || window_->view().messagesShown() > 0, kDeadlineMs);
    bool named = false;
    const korvan::StatusListModel& lines = window_->controls().status->lines();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int row = 0; row < lines.rowCount(); ++row) {
                named = named || lines.Line(row).find(dir_->file("ttyUSB9")) != std::string::npos;
            }
            return named;
        }(),
        kDeadlineMs);
    Click(Button::Check);  // the window still takes commands
    QTRY_VERIFY_WITH_TIMEOUT(window_->console().CommandEnabled(Button::Check), kDeadlineMs);
}

void MainWindowTest::theTabsAndTheStatusLinesChooseThePage() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const korvan::WindowControls& controls = window_->controls();
    QTabBar* tabs = controls.pages->tabBar();
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Buffer1"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Buffer2"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Status"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    QCOMPARE(window_->console().currentPage(), static_cast<int>(korvan::Buffer1Page));
    QVERIFY(controls.buffer1->isVisible());
    QVERIFY(!controls.status->isVisible());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
    QCOMPARE(window_->console().currentPage(), static_cast<int>(korvan::SettingsPage));
    QVERIFY(controls.grid->isVisible());
    // A status line brings the Status page to the front.
    Click(Button::Check);
    QTRY_COMPARE_WITH_TIMEOUT(controls.pages->currentIndex(), static_cast<int>(korvan::StatusPage), kDeadlineMs);
    WaitUntilIdle();
}

void MainWindowTest::theSettingsGridRestoresAndSavesTheRecordAndThePortMap() {
    korvan::WindowSetup setup = Simulated(1);  // Ferrow ISP
    korvan::InfoSave record = *korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    record.comPort = 2;
    record.baudIndex = 3;
    record.autoCheck = 0;
    korvan::WriteInfoSave(dir_->file("Korvan.ini"), record);
    StartWindow(std::move(setup));
    WaitUntilIdle();
    korvan::PropertyGrid& grid = *window_->controls().grid;
    const korvan::SettingsGridItems& page = window_->settingsItems();
    const int type = page.ItemId(SettingItem::ProgrammerType);
    const int port = page.ItemId(SettingItem::Port);
    QCOMPARE(grid.ValueText(type), QStringLiteral("Ferrow ISP"));
    QCOMPARE(grid.ChosenIndex(type), 1);
    QVERIFY(grid.ValueText(port).startsWith(QStringLiteral("COM 2 (")));
    QCOMPARE(grid.ValueText(page.ItemId(SettingItem::BaudRate)), QStringLiteral("57600"));
    QCOMPARE(grid.ValueText(page.ItemId(SettingItem::AutoCheck)), QStringLiteral("False"));

    grid.ChooseEntry(port, 2);  // COM 3
    QVERIFY(grid.ValueText(port).startsWith(QStringLiteral("COM 3")));
    grid.EnterText(page.deviceItem(), QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(grid.ValueText(port), QStringLiteral("COM 3 (/dev/ttyUSB7)"));
    grid.Toggle(page.ItemId(SettingItem::SoundOn));
    QVERIFY(window_->close());
    window_.reset();  // what closing keeps is in Korvan.ini once the window is gone

    const std::optional<korvan::InfoSave> saved = korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    QVERIFY(saved.has_value());
    QCOMPARE(saved->programmerType, 1);
    QCOMPARE(saved->comPort, 3);
    QCOMPARE(saved->baudIndex, 3);
    QCOMPARE(saved->autoCheck, 0);
    QCOMPARE(saved->soundOn, 0);
    QVERIFY(dir_->Read("Korvan.ini").find("COM3=/dev/ttyUSB7") != std::string::npos);

    // The next start shows the mapping beside the port.
    StartWindow(Simulated(0));
    QTRY_COMPARE(window_->controls().grid->Entries(window_->settingsItems().ItemId(SettingItem::Port)).value(2),
                 QStringLiteral("COM 3 (/dev/ttyUSB7)"));
}

void MainWindowTest::closingWritesKorvanIniAndLastFileIni() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const std::string image = WriteImage(0x00);
    OpenImage(image);
    QCOMPARE(window_->windowTitle(), QString::fromStdString("Korvan v2.3  <" + image + ">"));

    // The recent list offers it newest first at the next opening; a double-click opens it.
    window_->controls().status->lines().Clear();
    Click(Button::Open);
    korvan::LastFileDialog* dialog = window_->openDialog();
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->recentList()->count(), 1);
    QListWidgetItem* entry = dialog->recentList()->item(0);
    QCOMPARE(entry->text(), QString::fromStdString(image));
    dialog->recentList()->setCurrentItem(entry);
    emit dialog->recentList()->itemDoubleClicked(entry);
    QTRY_VERIFY(!dialog->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + image + " Buffer1(4096 Bytes)."), StatusText(), kDeadlineMs);

    QTest::mouseClick(window_->controls().button(Button::Erase), Qt::RightButton);  // unmark Erase
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTRY_VERIFY(!window_->isVisible());
    window_.reset();
    const std::optional<korvan::InfoSave> saved = korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    QVERIFY(saved.has_value());
    QCOMPARE(saved->autoErase, 0);
    QCOMPARE(std::string(reinterpret_cast<const char*>(saved->lastFilePath.data())), image);
    QCOMPARE(korvan::profile::ReadInt(dir_->file("LastFile.ini"), "File Number", "n", -1), 1);
    QCOMPARE(korvan::profile::ReadString(dir_->file("LastFile.ini"), "LastFile", "File 0", "", 199), image);
}

// Korvan.ini of a fresh program directory after start-up, the Erase mark taken off, and
// `leave`; the window is gone when it returns.
std::string MainWindowTest::KorvanIniAfter(const std::function<void()>& leave) {
    init();
    StartWindow(Simulated(0));
    WaitUntilIdle();
    QTest::mouseClick(window_->controls().button(Button::Erase), Qt::RightButton);
    leave();
    window_.reset();  // its end must not write the record again
    return dir_->Read("Korvan.ini");
}

void MainWindowTest::exitSavesAsClosingDoesAndLeavesTheEventLoopWithZero() {
    int exitCode = -1;
    std::string savedByExit;
    const std::string afterExit = KorvanIniAfter([&] {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [this] { QTest::mouseClick(window_->controls().exitButton, Qt::LeftButton); });
        QTimer::singleShot(kDeadlineMs, &loop, [&loop] { loop.exit(-1); });
        exitCode = loop.exec();
        // Kept off the window's thread: it lands soon after, the record with the Erase mark
        // taken off, then the window's own switches, written last.
        QTRY_VERIFY_WITH_TIMEOUT(korvan::ReadInfoSave(dir_->file("Korvan.ini")).value_or(korvan::InfoSave{}).autoErase == 0 &&
                                     dir_->Read("Korvan.ini").find("AutoBlank=") != std::string::npos,
                                 kDeadlineMs);
        savedByExit = dir_->Read("Korvan.ini");
        QVERIFY(window_->isVisible());  // left without the close path
    });
    QCOMPARE(exitCode, 0);
    QCOMPARE(afterExit, savedByExit);
    const std::optional<korvan::InfoSave> saved = korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    QVERIFY(saved.has_value());
    QCOMPARE(saved->autoErase, 0);

    const std::string afterClose = KorvanIniAfter([this] {
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QTRY_VERIFY(!window_->isVisible());
    });
    QCOMPARE(QByteArray::fromStdString(afterExit), QByteArray::fromStdString(afterClose));
}

void MainWindowTest::theChipListEditorStartsInTheProgramDirectoryAndAMissingOneShowsNothing() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    QAction* menuItem = nullptr;
    for (QAction* action : window_->actions()) {
        if (action->text() == QStringLiteral("Edit Chip List...")) {
            menuItem = action;
        }
    }
    QVERIFY(menuItem != nullptr);
    QLabel* link = window_->controls().chipListLink;
    QVERIFY(link->isVisible());
    const QString linkTarget = link->text().section(QLatin1Char('"'), 1, 1);

    const int lines = window_->controls().status->lines().rowCount();
    const int boxes = window_->view().messagesShown();
    menuItem->trigger();
    emit link->linkActivated(linkTarget);
    QCoreApplication::processEvents();
    QCOMPARE(window_->controls().status->lines().rowCount(), lines);
    QCOMPARE(window_->view().messagesShown(), boxes);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // A stand-in editor tells where it was started.
    const std::string editor = dir_->file("Tessaly");
    dir_->Write("Tessaly", "#!/bin/sh\npwd -P > started-in.tmp && mv started-in.tmp started-in\n");
    std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
    const std::string programDir = std::filesystem::canonical(dir_->path()).string() + "\n";
    for (const std::function<void()>& start : std::vector<std::function<void()>>{
             [&] { menuItem->trigger(); }, [&] { emit link->linkActivated(linkTarget); }}) {
        std::filesystem::remove(dir_->file("started-in"));
        start();
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(dir_->file("started-in")), kDeadlineMs);
        QCOMPARE(dir_->Read("started-in"), programDir);
    }
    QCOMPARE(window_->view().messagesShown(), boxes);
}

void MainWindowTest::withoutADisplayTheProgramSaysSoInOneLine() {
    QProcess korvan;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromUtf8(name));
    }
    korvan.setProcessEnvironment(environment);
    korvan.start(QString::fromStdString(korvan::testing::BuiltProgramDir() + "korvan"), {QStringLiteral("--simulate")});
    QVERIFY(korvan.waitForFinished(kDeadlineMs));
    QCOMPARE(korvan.exitCode(), 1);
    const QByteArray said = korvan.readAllStandardError();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY(said.startsWith("korvan: no display"));

    korvan.setProcessEnvironment(QProcessEnvironment::systemEnvironment());  // offscreen
    korvan.start(QString::fromStdString(korvan::testing::BuiltProgramDir() + "korvan"), {QStringLiteral("--bogus")});
    QVERIFY(korvan.waitForFinished(kDeadlineMs));
    QCOMPARE(korvan.exitCode(), 2);
    QVERIFY(korvan.readAllStandardError().contains("unknown option '--bogus'"));
}

}  // namespace

// About 8 MB of Intel HEX: one 64 KiB image's data records many times over, then the end record.
std::string LargeHexText(const korvan::Image& image) {
    const std::string end = ":00000001FF\r\n";
    std::string records = korvan::FormatHexImage(image, korvan::kImageSize);
    records.resize(records.size() - end.size());
    std::string text;
    while (text.size() < 8U * 1000U * 1000U) {
        text += records;
    }
    return text + end;
}

void MainWindowTest::aLargeHexFileIsReadWhileTheWindowKeepsHandlingEvents() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    korvan::Image image;
    for (std::size_t address = 0; address < image.size(); ++address) {
        image[address] = static_cast<std::uint8_t>(address * 3);
    }
    const std::string text = LargeHexText(image);
    dir_->Write("large.hex", text);
    const std::string path = dir_->file("large.hex");

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start(20);
    clock.start();
    window_->console().OnOpen(path);
    const std::string readLine = "Read " + path + " Buffer1(" + std::to_string(text.size()) + " Bytes).";
    QVERIFY(HasLine("Reading " + path + " ..."));
    QVERIFY(!HasLine(readLine));  // the window's thread went back to its events at once
    QVERIFY(!window_->controls().button(Button::Open)->isEnabled());
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine(readLine), StatusText(), kDeadlineMs);
    const qint64 loadTook = clock.elapsed();
    ticker.stop();
    qInfo("8 MB HEX read in %lld ms; longest gap between 20 ms ticks %lld ms", loadTook, longestGap);
    QVERIFY2(longestGap < 300, QByteArray::number(longestGap));
    const korvan::BufferModel& shown = window_->console().buffer1();
    QVERIFY(std::equal(image.begin(), image.end(), shown.image().begin(), shown.image().end()));
    QTRY_VERIFY(window_->controls().button(Button::Open)->isEnabled());

    // Closed while a file is read: the window waits for the reading and drops its result.
    window_->console().OnOpen(path);
    QVERIFY(window_->console().loadPending());
    window_.reset();
    QCoreApplication::processEvents();
}

// The job log's records, one JSON object a line.
std::vector<nlohmann::json> JobLogRecords(const std::string& path) {
    std::vector<nlohmann::json> records;
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

// A job log and serial numbers from 500 at 0x1FF0, which the 4 KiB image leaves blank;
// relative paths are taken from the settings directory.
void MainWindowTest::TurnOnProduction(const std::string& ini) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"JobLog", "job.log"}, {"SerialNumber", "0x1FF0:4:bcd"}, {"SerialCounter", "serial.counter"},
             {"SerialStart", "500"}}) {
        QVERIFY(korvan::profile::WriteString(ini, "Production", key, value));
    }
}

void MainWindowTest::eachAutoRunStampsTheNextSerialNumberAndAppendsItsRecord() {
    korvan::WindowSetup setup = Simulated(0);
    const std::string ini = dir_->file("Korvan.ini");
    TurnOnProduction(ini);
    StartWindow(std::move(setup));
    WaitUntilIdle();
    QVERIFY2(HasLine("Job Log: " + dir_->file("job.log")), StatusText());
    QVERIFY2(HasLine("Serial Numbers: 0x1FF0:4:bcd from " + dir_->file("serial.counter")), StatusText());
    OpenImage(WriteImage(0x10));

    for (const std::uint64_t serial : {500U, 501U}) {
        QTest::keyClick(window_.get(), Qt::Key_Return);
        // Each run logs its number as reserved when it takes it, then its record.
        QTRY_VERIFY2_WITH_TIMEOUT(JobLogRecords(dir_->file("job.log")).size() == 2 * (serial - 499), StatusText(),
                                  kDeadlineMs);
        WaitUntilIdle();
        QVERIFY2(HasLine("Serial Number " + std::to_string(serial) + " at 0x1FF0."), StatusText());
        QVERIFY2(HasLine("All Data Matched!"), StatusText());
    }
    const korvan::Image& chip = window_->console().buffer2().image();
    QCOMPARE(std::vector<std::uint8_t>(chip.begin() + 0x1FF0, chip.begin() + 0x1FF4),
             (std::vector<std::uint8_t>{0x00, 0x00, 0x05, 0x01}));
    QCOMPARE(dir_->Read("serial.counter"), std::string("502\n"));

    const std::vector<nlohmann::json> lines = JobLogRecords(dir_->file("job.log"));
    for (std::size_t run = 0; run * 2 < lines.size(); ++run) {
        const nlohmann::json& reservation = lines[run * 2];
        QCOMPARE(reservation.at("serial").get<std::uint64_t>(), 500 + run);
        QVERIFY(reservation.at("reserved").get<bool>());
        QCOMPARE(reservation.at("site").get<int>(), 1);
        const nlohmann::json& record = lines[run * 2 + 1];
        QVERIFY(!record.contains("reserved"));
        QCOMPARE(record.at("result").get<std::string>(), std::string("ok"));
        QCOMPARE(record.at("serial").get<std::uint64_t>(), 500 + run);
        QCOMPARE(record.at("programmer").get<std::string>(), std::string("serial"));
        QCOMPARE(record.at("port").get<std::string>(), std::string("simulated"));
        QCOMPARE(record.at("chip").get<std::string>(), std::string("AT89C52"));
        std::string steps;
        for (const nlohmann::json& step : record.at("steps")) {
            steps += step.at("name").get<std::string>() + ":" + step.at("result").get<std::string>() + " ";
        }
        QCOMPARE(steps, std::string("open:ok ready:ok check:ok erase:ok write:ok verify:ok "));
    }

    // A setting that cannot be used, or a Korvan.ini that cannot be read, is named at the next
    // start, and every chip command is refused with it until it is fixed: no chip is numberless.
    const std::string logged = dir_->Read("job.log");
    const std::vector<std::pair<std::function<void()>, std::string>> unusable = {
        {[&] { QVERIFY(korvan::profile::WriteString(ini, "Production", "SerialStart", "abc")); },
         "Production: SerialStart: 'abc' is not a number"},
        {[&] {
             std::filesystem::remove(ini);
             std::filesystem::create_directory(ini);
         },
         "Production: cannot read " + ini + ": Is a directory"},
    };
    for (const auto& [spoil, refusal] : unusable) {
        window_.reset();
        spoil();
        StartWindow(Simulated(0));
        WaitUntilIdle();
        QVERIFY2(HasLine(refusal), StatusText());
        QVERIFY2(!HasLine("Serial Numbers: "), StatusText());
        OpenImage(WriteImage(0x10));
        QTest::keyClick(window_.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window_->findChildren<QMessageBox*>().isEmpty(), kDeadlineMs);
        const QMessageBox* box = window_->findChildren<QMessageBox*>().back();
        QCOMPARE(box->text(), QStringLiteral("Chip commands are off until the Production settings are fixed."));
        QCOMPARE(box->informativeText().toStdString(), refusal);
        QVERIFY2(HasLine(refusal) && !HasLine("Programmer: Erase Done."), StatusText());
        QCOMPARE(dir_->Read("serial.counter"), std::string("502\n"));
        QCOMPARE(dir_->Read("job.log"), logged);
    }
}

korvan::LastFileDialog& MainWindowTest::ShowOpenDialog() {
    Click(Button::Open);
    korvan::LastFileDialog* dialog = window_->openDialog();
    [&] { QVERIFY(dialog != nullptr); }();
    [&] { QTRY_VERIFY(dialog->isVisible()); }();
    return *dialog;
}

void MainWindowTest::theRecentListOpensTheHighlightedEntryAndKeepsOnlyFilesThatLoaded() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    // The first opening makes the file, with no entries yet.
    ShowOpenDialog().reject();
    QTRY_COMPARE(korvan::profile::ReadInt(dir_->file("LastFile.ini"), "File Number", "n", -1), 0);
    const std::string first = WriteImage(0x01);
    std::filesystem::rename(first, dir_->file("first.bin"));
    OpenImage(dir_->file("first.bin"));
    OpenImage(WriteImage(0x02));  // image.bin, now the newest entry

    // Keyboard only: into the list, down to the older entry, Enter.
    korvan::LastFileDialog& dialog = ShowOpenDialog();
    QListWidget& recent = *dialog.recentList();
    QCOMPARE(recent.count(), 2);
    recent.setFocus();
    recent.setCurrentRow(0);
    QTest::keyClick(&recent, Qt::Key_Down);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The field shows the path, or only the name when the dialog is in its directory.
    QVERIFY2(QString::fromStdString(dir_->file("first.bin")).endsWith(QLatin1Char('/') + name->text()), qPrintable(name->text()));
    window_->controls().status->lines().Clear();
    QTest::keyClick(&recent, Qt::Key_Return);
    QTRY_VERIFY(!dialog.isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + dir_->file("first.bin") + " Buffer1(4096 Bytes)."), StatusText(),
                              kDeadlineMs);

    // A single click, then the dialog's own Open button.
    ShowOpenDialog();
    QCOMPARE(recent.item(0)->text(), QString::fromStdString(dir_->file("first.bin")));
    QTest::mouseClick(recent.viewport(), Qt::LeftButton, {}, recent.visualItemRect(recent.item(1)).center());
    QVERIFY2(QString::fromStdString(dir_->file("image.bin")).endsWith(QLatin1Char('/') + name->text()), qPrintable(name->text()));
    window_->controls().status->lines().Clear();
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_VERIFY(!dialog.isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + dir_->file("image.bin") + " Buffer1(4096 Bytes)."), StatusText(),
                              kDeadlineMs);

    // A file that does not load stays out of the list.
    dir_->Write("broken.hex", ":10000000GG\r\n");
    ShowOpenDialog();
    TypeFileName(dialog, dir_->file("broken.hex"));
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Hex File Conversion Error."), StatusText(), kDeadlineMs);
    ShowOpenDialog();
    QCOMPARE(recent.count(), 2);
    QCOMPARE(recent.item(0)->text(), QString::fromStdString(dir_->file("image.bin")));
    dialog.reject();
    window_.reset();
    QVERIFY(dir_->Read("LastFile.ini").find("broken.hex") == std::string::npos);
    QVERIFY(dir_->Read("LastFile.ini").find("image.bin") != std::string::npos);
}

void MainWindowTest::theNameFieldsCompletionListClosesWithTheOpenDialog() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const std::string image = WriteImage(0x05);
    korvan::LastFileDialog& dialog = ShowOpenDialog();
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr && name->completer() != nullptr);
    // The completion list open over the dialog, as typing a name leaves it.
    name->setFocus();
    name->setText(QString::fromStdString(image));
    name->completer()->popup()->show();
    QTRY_VERIFY(name->completer()->popup()->isVisible());
    dialog.accept();
    QTRY_VERIFY(!dialog.isVisible());
    QVERIFY(!name->completer()->popup()->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + image + " Buffer1(4096 Bytes)."), StatusText(), kDeadlineMs);
}

void MainWindowTest::StartSlowWrite() {
    korvan::WindowSetup setup = Simulated(0);
    setup.programmer.simulatedPaceBaud = 9600;  // about 5 s for 4 KiB
    StartWindow(std::move(setup));
    WaitUntilIdle();
    OpenImage(WriteImage(0x20));
    Click(Button::Write);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Programmer: Starts Writing."), StatusText(), kDeadlineMs);
    QVERIFY(window_->console().Busy());
}

void MainWindowTest::closingDuringAWriteAsksAndOnYesCutsItOffSaysSoAndSaves() {
    StartSlowWrite();
    std::filesystem::remove(dir_->file("Korvan.ini"));

    // No: nothing changes.
    QVERIFY(!window_->close());
    QMessageBox* question = window_->stopQuestion();
    QVERIFY(question != nullptr);
    QCOMPARE(question->text(), QStringLiteral("A write is in progress. Stop it and leave the chip incomplete?"));
    question->button(QMessageBox::No)->click();
    QTRY_VERIFY(window_->stopQuestion() == nullptr);
    QVERIFY(window_->isVisible());
    QVERIFY(window_->console().Busy());
    QVERIFY(!std::filesystem::exists(dir_->file("Korvan.ini")));

    // EXIT asks the same; yes cuts the write off, says so, saves and leaves.
    QTest::mouseClick(window_->controls().exitButton, Qt::LeftButton);
    QTRY_VERIFY(window_->stopQuestion() != nullptr);
    QCOMPARE(window_->stopQuestion()->text(), QStringLiteral("A write is in progress. Stop it and leave the chip incomplete?"));
    // Yes leaves through EXIT's own path (the event loop's end, tested above), not the close box.
    window_->stopQuestion()->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(std::filesystem::exists(dir_->file("Korvan.ini")));
    QVERIFY2(HasLine("Write cut off: the chip is incomplete."), StatusText());
    QVERIFY2(HasLine("Stopped by the operator."), StatusText());
    QVERIFY(!HasLine("Programmer: Writing Done."));
    QVERIFY(!window_->console().Busy());
    QVERIFY(korvan::ReadInfoSave(dir_->file("Korvan.ini")).has_value());
    window_.reset();

    // The window manager's close asks too, and on yes the window closes.
    init();
    StartSlowWrite();
    QVERIFY(!window_->close());
    QVERIFY(window_->stopQuestion() != nullptr);
    // The hot key meanwhile starts nothing.
    const int lines = window_->controls().status->lines().rowCount();
    window_->console().OnAuto();
    QCOMPARE(window_->controls().status->lines().rowCount(), lines);
    window_->stopQuestion()->button(QMessageBox::Yes)->click();
    QTRY_VERIFY(!window_->isVisible());
    QVERIFY2(HasLine("Write cut off: the chip is incomplete."), StatusText());
    window_.reset();
    QVERIFY(std::filesystem::exists(dir_->file("Korvan.ini")));
}

void MainWindowTest::escapeDuringAWriteAsksAndOnYesStopsItAndTheWindowGoesOn() {
    StartSlowWrite();
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QVERIFY(window_->stopQuestion() != nullptr);
    window_->stopQuestion()->button(QMessageBox::Yes)->click();
    QVERIFY2(HasLine("Write cut off: the chip is incomplete."), StatusText());
    QVERIFY2(HasLine("Stopped by the operator."), StatusText());
    QVERIFY(window_->isVisible());
    QVERIFY(window_->controls().button(Button::Write)->isEnabled());
    // The programmer starts again and takes the next command.
    window_->controls().status->lines().Clear();
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Programmer: Ready."), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    RunStep(Button::Check, "Programmer: Chip(Code: ");
    QVERIFY(!HasLine("Programmer: Writing Done."));
}

void MainWindowTest::theDifferenceBannerFollowsLoadsWritesAndEditsOfBothBuffers() {
    WriteThenOpenChanged({{0x10, 0xEE}});
    RunStep(Button::Verify, "Total 1 Bytes Wrong!");
    const korvan::WindowControls& controls = window_->controls();
    controls.pages->setCurrentIndex(korvan::Buffer2Page);
    QTRY_VERIFY(controls.differences->isVisible());
    QCOMPARE(controls.differences->summary(), QStringLiteral("1 byte differs from Buffer1"));

    // The byte edited in Buffer2 to match: no difference left.
    korvan::HexView& buffer2 = *controls.buffer2;
    buffer2.setFocus();
    buffer2.SetCursorOffset(0x10);
    QTest::keyClicks(&buffer2, QStringLiteral("EE"));
    QCOMPARE(controls.differences->summary(), QStringLiteral("No difference from Buffer1"));
    QVERIFY(!window_->console().buffer2().IsMarked(0x10));
    // Taken back, the difference and its count are back; made again, gone again.
    QTest::keyClick(&buffer2, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(controls.differences->summary(), QStringLiteral("1 byte differs from Buffer1"));
    QVERIFY(window_->console().buffer2().IsMarked(0x10));
    QTest::keyClick(&buffer2, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(controls.differences->summary(), QStringLiteral("No difference from Buffer1"));

    // An edit in the Buffer1 view is not in Buffer1 yet.
    korvan::HexView& buffer1 = *controls.buffer1;
    controls.pages->setCurrentIndex(korvan::Buffer1Page);
    buffer1.setFocus();
    buffer1.SetCursorOffset(0x30);
    QTest::keyClicks(&buffer1, QStringLiteral("5A"));
    QVERIFY(window_->console().buffer1().IsUnwritten(0x30));
    QCOMPARE(controls.differences->summary(), QStringLiteral("Buffer1 has edits not yet written"));
    QTest::keyClick(&buffer1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(controls.differences->summary(), QStringLiteral("No difference from Buffer1"));
    QTest::keyClick(&buffer1, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(controls.differences->summary(), QStringLiteral("Buffer1 has edits not yet written"));
    // A verification now compares Buffer1 as it was written: the edit is not counted.
    RunStep(Button::Verify, "Total 1 Bytes Wrong!");
    QCOMPARE(controls.differences->summary(),
             QStringLiteral("1 byte differs from Buffer1; Buffer1 has edits not yet written"));

    // Another image in Buffer1: the old comparison is gone.
    OpenImage(WriteImage(0x00));
    QVERIFY(!buffer1.HasEdits());
    QVERIFY(!buffer2.HasMarks());
    controls.pages->setCurrentIndex(korvan::Buffer2Page);
    QVERIFY(!controls.differences->isVisible());

    RunStep(Button::Verify, "Total 1 Bytes Wrong!");  // the chip holds 0xEE at 0x10
    QVERIFY(buffer2.HasMarks());
    RunStep(Button::Erase, "Programmer: Erase Done.");
    RunStep(Button::Write, "Programmer: Writing Done.");
    QVERIFY(!buffer2.HasMarks());  // a write leaves Buffer2 behind the chip
}

void MainWindowTest::aHexFileWithWrongChecksumsCanBeOpenedAnywayAndTheStatusListSaysSo() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    // Four data bytes with a wrong checksum, then the end record.
    dir_->Write("stale.hex", ":0400000001020304FF\r\n:00000001FF\r\n");
    const std::string path = dir_->file("stale.hex");
    window_->console().OnOpen(path);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Hex File Conversion Error."), StatusText(), kDeadlineMs);
    QMessageBox* box = window_->view().openBox();
    QVERIFY(box != nullptr);
    QPushButton* anyway = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Open anyway, ignoring checksums")) {
            anyway = qobject_cast<QPushButton*>(button);
        }
    }
    QVERIFY(anyway != nullptr);
    anyway->click();
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + path + " Buffer1(34 Bytes)."), StatusText(), kDeadlineMs);
    QVERIFY2(HasLine("Checksums and record lengths in " + path + " ignored."), StatusText());
    const korvan::BufferModel& shown = window_->console().buffer1();
    QCOMPARE((std::vector<std::uint8_t>{shown.At(0), shown.At(1), shown.At(2), shown.At(3), shown.At(4)}),
             (std::vector<std::uint8_t>{1, 2, 3, 4, 0xFF}));

    // A fault that ignoring checksums does not mend gets the plain box.
    QTRY_VERIFY(window_->view().openBox() == nullptr);
    dir_->Write("broken.hex", ":04000000010203GG00\r\n:00000001FF\r\n");
    window_->console().OnOpen(dir_->file("broken.hex"));
    box = window_->view().openBox();
    QVERIFY(box != nullptr);
    QCOMPARE(box->buttons().size(), 1);
}

void MainWindowTest::theWheelChangesTheChipOnlyWhenTheListHasTheFocus() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    QComboBox& chips = *window_->controls().chips;
    window_->controls().button(Button::Check)->setFocus();
    const int chosen = chips.currentIndex();
    const QPoint centre = chips.rect().center();
    auto turn = [&] {
        QWheelEvent wheel(centre, chips.mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chips, &wheel);
    };
    turn();
    QCOMPARE(chips.currentIndex(), chosen);
    QVERIFY(!chips.hasFocus());
    chips.setFocus();
    QTRY_VERIFY(chips.hasFocus());
    turn();
    QVERIFY(chips.currentIndex() != chosen);
}

void MainWindowTest::lockChipStopsAnAutoRunOnAnotherChipBeforeTheErase() {
    // The socket holds an AT89C52; the operator selects an AT89C2051.
    korvan::WindowSetup setup = Simulated(0);
    korvan::ChipCatalogue catalogue;
    catalogue.Load(dir_->file("ChipList.chip"));
    const int other = static_cast<int>(catalogue.Resolve("AT89C2051").value());
    StartWindow(std::move(setup));
    WaitUntilIdle();
    OpenImage(WriteImage(0x00));
    const korvan::WindowControls& controls = window_->controls();
    const korvan::SettingsGridItems& page = window_->settingsItems();
    QCOMPARE(controls.grid->ValueText(page.lockChipItem()), QStringLiteral("False"));

    // Off, as on the bench: the identified chip takes the selection's place.
    controls.chips->setCurrentIndex(other);
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Programmer: Writing Done."), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QCOMPARE(controls.chips->currentText(), QStringLiteral("AT89C52"));

    controls.grid->Toggle(page.lockChipItem());
    QVERIFY(window_->chipLocked());
    controls.chips->setCurrentIndex(other);
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Chip in socket is AT89C52, not AT89C2051."), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QVERIFY2(!HasLine("Programmer: Erase Done."), StatusText());
    QVERIFY(window_->console().failed());
    QCOMPARE(controls.chips->currentIndex(), other);
    QVERIFY(window_->close());
    window_.reset();
    QVERIFY(dir_->Read("Korvan.ini").find("LockChip=1") != std::string::npos);
    const std::optional<korvan::InfoSave> record = korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    QVERIFY(record.has_value());  // the record itself is as it always was

    // ExpectChip names the chip and turns the lock on without the switch being saved.
    setup = Simulated(0);
    QVERIFY(korvan::profile::WriteString(dir_->file("Korvan.ini"), "Window", "LockChip", "0"));
    QVERIFY(korvan::profile::WriteString(dir_->file("Korvan.ini"), "Production", "ExpectChip", "AT89C2051"));
    StartWindow(std::move(setup));
    WaitUntilIdle();
    QVERIFY(window_->chipLocked());
    QCOMPARE(window_->controls().chips->currentIndex(), other);
    QTest::mouseClick(window_->controls().button(Button::Check), Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Chip in socket is AT89C52, not AT89C2051."), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QVERIFY(window_->close());
    window_.reset();
    QVERIFY(dir_->Read("Korvan.ini").find("LockChip=0") != std::string::npos);
}

void MainWindowTest::thePanelShowsEachRunsResultTheCountersTheImageAndTheChip() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const korvan::OperatorPanel& panel = *window_->controls().panel;
    QCOMPARE(panel.countersText(), QStringLiteral("Passed 0  Failed 0  Yield -"));
    OpenImage(WriteImage(0x10));
    const std::string bytes = dir_->Read("image.bin");
    const korvan::ImageDigest digest =
        korvan::DigestImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    QCOMPARE(panel.imageText(), QStringLiteral("Image: image.bin  4096 bytes  0x0000-0x0FFF  CRC-32 %1  SHA-256 %2")
                                    .arg(digest.crc32, 8, 16, QLatin1Char('0'))
                                    .arg(QString::fromStdString(digest.sha256.substr(0, 12))));

    QTest::keyClick(window_.get(), Qt::Key_F5);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("All Data Matched!"), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QCOMPARE(panel.resultText(), QStringLiteral("PASS"));
    QVERIFY(panel.detailText().startsWith(QStringLiteral("Done in ")));
    QCOMPARE(panel.countersText(), QStringLiteral("Passed 1  Failed 0  Yield 100.0%"));
    const QString title = QString::fromStdString("Korvan v2.3  <" + dir_->file("image.bin") + ">");
    QCOMPARE(window_->windowTitle(), title + QStringLiteral("  -  Passed 1  Failed 0  Yield 100.0%"));
    QVERIFY2(panel.chipText().startsWith(QStringLiteral("Chip: AT89C52  Signature 1e 52 ff  ROM 8 KiB")),
             qPrintable(panel.chipText()));

    // A failing run names the line that failed it; a failed Open alone is no run.
    window_->controls().chips->setCurrentIndex(
        window_->controls().chips->findText(QStringLiteral("AT89C2051")));
    window_->controls().grid->Toggle(window_->settingsItems().lockChipItem());
    Click(Button::Check);
    QTRY_COMPARE_WITH_TIMEOUT(panel.resultText(), QStringLiteral("FAIL"), kDeadlineMs);
    WaitUntilIdle();
    QVERIFY2(panel.detailText().startsWith(QStringLiteral("Chip in socket is AT89C52, not AT89C2051.  (after ")),
             qPrintable(panel.detailText()));
    QCOMPARE(panel.countersText(), QStringLiteral("Passed 1  Failed 1  Yield 50.0%"));
    QCOMPARE(window_->windowTitle(), title + QStringLiteral("  -  Passed 1  Failed 1  Yield 50.0%"));
    window_->console().OnOpen(dir_->file("missing.bin"));
    QCOMPARE(panel.countersText(), QStringLiteral("Passed 1  Failed 1  Yield 50.0%"));
    auto* reset = window_->controls().panel->findChild<QPushButton*>();
    QVERIFY(reset != nullptr);
    reset->click();
    QCOMPARE(panel.countersText(), QStringLiteral("Passed 0  Failed 0  Yield -"));
    QVERIFY2(!window_->windowTitle().contains(QStringLiteral("Passed")), qPrintable(window_->windowTitle()));
}

// An 8 KiB image loaded while a 4 KiB chip is selected: the line counts the image, says the
// chip cannot hold it, and drops that remark once Check finds the 8 KiB chip in the socket.
void MainWindowTest::theImageLineCountsTheImageItselfAndFollowsTheSelectedChip() {
    korvan::WindowSetup setup = Simulated(0);
    korvan::InfoSave record = korvan::ReadInfoSave(dir_->file("Korvan.ini")).value();
    record.chipIndex = 0;  // AT89C51, 4 KiB
    korvan::WriteInfoSave(dir_->file("Korvan.ini"), record);
    StartWindow(std::move(setup));
    WaitUntilIdle();
    const korvan::WindowControls& controls = window_->controls();
    QCOMPARE(controls.chips->currentText(), QStringLiteral("AT89C51"));
    std::string bytes(8192, '\xff');
    bytes[0x0100] = 0x12;
    bytes[0x1ffe] = 0x34;  // the last data byte; 0x1fff stays blank
    dir_->Write("large.bin", bytes);
    window_->console().OnOpen(dir_->file("large.bin"));
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + dir_->file("large.bin") + " Buffer1(8192 Bytes)."), StatusText(),
                              kDeadlineMs);
    const korvan::ImageDigest digest =
        korvan::DigestImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 0x1fff));
    const QString figures = QStringLiteral("Image: large.bin  8191 bytes  0x0100-0x1FFE  CRC-32 %1  SHA-256 %2")
                                .arg(digest.crc32, 8, 16, QLatin1Char('0'))
                                .arg(QString::fromStdString(digest.sha256.substr(0, 12)));
    const korvan::OperatorPanel& panel = *controls.panel;
    QCOMPARE(panel.imageText(), figures + QStringLiteral("  - larger than the AT89C51's 4096-byte ROM"));

    RunStep(Button::Check, "Programmer: Chip(Code: ");
    QCOMPARE(controls.chips->currentText(), QStringLiteral("AT89C52"));
    QCOMPARE(panel.imageText(), figures);

    // The operator's own pick of a smaller chip brings the remark back.
    controls.chips->setFocus();
    QTest::keyClick(controls.chips, Qt::Key_Home);
    QCOMPARE(controls.chips->currentText(), QStringLiteral("AT89C51"));
    QCOMPARE(panel.imageText(), figures + QStringLiteral("  - larger than the AT89C51's 4096-byte ROM"));
}

// A blank read says nothing of a lock unless a lock was written since the last check.
void MainWindowTest::aChipThatReadsBlankAfterItsLockMayBeLocked() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const korvan::OperatorPanel& panel = *window_->controls().panel;
    const QString remark = QStringLiteral(" - reads all 0xFF after its lock: it may be locked");
    RunStep(Button::Check, "Programmer: Chip(Code: ");
    RunStep(Button::Read, "Programmer: Reading Done.");
    QVERIFY2(!panel.chipText().endsWith(remark), qPrintable(panel.chipText()));

    OpenImage(WriteImage(0x21));
    RunStep(Button::Write, "Programmer: Writing Done.");
    RunStep(Button::Encrypt, "Programmer: Write Lock Bit Done.");
    RunStep(Button::Read, "Programmer: Reading Done.");
    QVERIFY2(panel.chipText().startsWith(QStringLiteral("Chip: AT89C52  Signature 1e 52 ff")), qPrintable(panel.chipText()));
    QVERIFY2(panel.chipText().endsWith(remark), qPrintable(panel.chipText()));

    // The next check starts over: the chip is described afresh, without the remark.
    RunStep(Button::Check, "Programmer: Chip(Code: ");
    QVERIFY2(!panel.chipText().endsWith(remark), qPrintable(panel.chipText()));
}

void MainWindowTest::theProductionSettingsAreEditedCheckedAtOnceAndUsedFromTheNextRun() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    korvan::PropertyGrid& grid = *window_->controls().grid;
    const korvan::SettingsGridItems& page = window_->settingsItems();
    const std::string ini = dir_->file("Korvan.ini");
    const auto saved = [&ini](const char* key) { return korvan::profile::ReadString(ini, "Production", key, "?", 100); };
    // An edit that cannot be used is undone, says why, and leaves Korvan.ini as it was.
    const auto refused = [&](const char* key, const QString& text, const std::string& why) {
        const int boxes = window_->view().messagesShown();
        grid.EnterText(page.ProductionItem(key), text);
        QTRY_COMPARE_WITH_TIMEOUT(window_->view().messagesShown(), boxes + 1, kDeadlineMs);
        QVERIFY2(window_->view().openBox()->informativeText().toStdString().find(why) != std::string::npos,
                 qPrintable(window_->view().openBox()->informativeText()));
        window_->view().openBox()->close();
        // The box took the focus while it was open; F5 below needs the window's back.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QVERIFY(grid.ValueText(page.ProductionItem(key)).isEmpty());
        QCOMPARE(saved(key), std::string("?"));
    };
    refused("SerialNumber", QStringLiteral("0x1FF0:4:bcd"), "SerialNumber needs SerialCounter");
    refused("ExpectChip", QStringLiteral("AT89X99"), "no chip 'AT89X99'");
    grid.EnterText(page.ProductionItem("SerialCounter"), QStringLiteral("serial.counter"));
    refused("SerialNumber", QStringLiteral("0x1FF0:4:xyz"), "SerialNumber: ");
    grid.EnterText(page.ProductionItem("SerialNumber"), QStringLiteral("0x1FF0:4:bcd"));
    grid.EnterText(page.ProductionItem("SerialStart"), QStringLiteral("700"));
    // The answer's line goes to the Status list while the operator stays on the page being edited.
    window_->controls().pages->setCurrentIndex(korvan::SettingsPage);
    grid.SelectItem(page.ProductionItem("JobLog"));
    grid.findChild<QTreeWidget*>()->setFocus();
    QWidget* const focused = QApplication::focusWidget();
    grid.EnterText(page.ProductionItem("JobLog"), QStringLiteral("job.log"));
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Production: JobLog changed; the next run uses it."), StatusText(), kDeadlineMs);
    QCOMPARE(window_->controls().pages->currentIndex(), static_cast<int>(korvan::SettingsPage));
    QCOMPARE(QApplication::focusWidget(), focused);
    QCOMPARE(saved("SerialNumber"), std::string("0x1FF0:4:bcd"));
    QCOMPARE(saved("SerialCounter"), std::string("serial.counter"));
    // The store's password stays in Korvan.ini and off the screen, whatever else is edited.
    const int store = page.ProductionItem("Store");
    grid.EnterText(page.ProductionItem("Job"), QStringLiteral("board-7"));
    grid.EnterText(store, QStringLiteral("postgresql://korvan:pw-77@db.line/jobs"));
    QCOMPARE(grid.ValueText(store), QStringLiteral("postgresql://korvan:***@db.line/jobs"));
    grid.EnterText(store, QStringLiteral("postgresql://korvan:***@db.line:6543/jobs"));
    QTRY_COMPARE_WITH_TIMEOUT(saved("Store"), std::string("postgresql://korvan:pw-77@db.line:6543/jobs"), kDeadlineMs);
    grid.EnterText(store, QString());
    grid.EnterText(page.ProductionItem("Job"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(StatusText().count("Production: Job changed; the next run uses it."), 2, kDeadlineMs);

    // The next run takes the number and keeps its record; the panel shows the number.
    OpenImage(WriteImage(0x10));
        QTest::keyClick(window_.get(), Qt::Key_F5);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("All Data Matched!"), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QVERIFY2(HasLine("Serial Number 700 at 0x1FF0."), StatusText());
    QCOMPARE(JobLogRecords(dir_->file("job.log")).size(), std::size_t{2});
    QCOMPARE(window_->controls().panel->findChild<QLabel*>(QStringLiteral("serialNumber"))->text(),
             QStringLiteral("Serial Number 700"));

    // An edit made while the last run's record still waits for the log's lock on the worker is
    // answered after it; the waiting record is still kept, whole, by the line it began with.
    {
        korvan::testing::LockHolder holder(dir_->file("job.log"));
        QVERIFY(holder.held());
        RunStep(Button::Check, "Programmer: Chip(Code: ");
        grid.EnterText(page.ProductionItem("SerialStart"), QStringLiteral("800"));
        RunStep(Button::Check, "Programmer: Chip(Code: ");
        QCOMPARE(JobLogRecords(dir_->file("job.log")).size(), std::size_t{2});
    }
    QTRY_VERIFY2_WITH_TIMEOUT(JobLogRecords(dir_->file("job.log")).size() == 4, StatusText(), kDeadlineMs);

    // A restart shows what was saved.
    window_.reset();
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const korvan::SettingsGridItems& again = window_->settingsItems();
    QCOMPARE(window_->controls().grid->ValueText(again.ProductionItem("SerialStart")), QStringLiteral("800"));
    QCOMPARE(window_->controls().grid->ValueText(again.ProductionItem("SerialOverwrite")), QStringLiteral("False"));
}

void MainWindowTest::theStatusListIsCopiedAndSavedAndTheKeysReachTheCommands() {
    StartWindow(Simulated(0));
    WaitUntilIdle();
    korvan::StatusList& status = *window_->controls().status;
    window_->controls().pages->setCurrentIndex(korvan::StatusPage);
    status.setFocus();
    status.selectionModel()->select(QItemSelection(status.lines().index(0), status.lines().index(1)),
                                    QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&status, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QCOMPARE(copied, QString::fromStdString(status.lines().Line(0) + "\n" + status.lines().Line(1)));

    // Ctrl+S on the Status page saves the list.
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    QFileDialog* dialog = window_->statusDialog();
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    const std::string saved = dir_->file("status.txt");
    const QByteArray before = StatusText();
    TypeFileName(*dialog, saved);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Status list saved to " + saved + "."), StatusText(), kDeadlineMs);
    QByteArray expected;
    for (const QByteArray& line : before.split('\n')) {
        if (!line.isEmpty()) expected += line.mid(4) + "\n";
    }
    QCOMPARE(QByteArray::fromStdString(dir_->Read("status.txt")), expected);

    // Ctrl+Tab pages, Ctrl+O opens, Ctrl+S on a buffer page saves Buffer2.
    QTest::keyClick(window_.get(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(window_->controls().pages->currentIndex(), static_cast<int>(korvan::SettingsPage));
    QTest::keyClick(window_.get(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(window_->controls().pages->currentIndex(), static_cast<int>(korvan::Buffer1Page));
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(window_->saveDialog() != nullptr && window_->saveDialog()->isVisible());
    window_->saveDialog()->reject();
    QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(window_->openDialog() != nullptr && window_->openDialog()->isVisible());
    window_->openDialog()->reject();

    // Ctrl+G in a hex view goes to an address; a wide page shows 16 bytes a row.
    korvan::HexView& buffer1 = *window_->controls().buffer1;
    QVERIFY(buffer1.GoToAddress(QStringLiteral("0x1F0")));
    QCOMPARE(buffer1.CursorOffset(), std::size_t{0x1F0});
    QVERIFY(!buffer1.GoToAddress(QStringLiteral("10000")));
    QVERIFY(!buffer1.GoToAddress(QStringLiteral("xyz")));
    window_->resize(1400, window_->height());
    QTRY_COMPARE(buffer1.layout().bytesPerRow, 16);
}

void MainWindowTest::aFileNamedOnTheCommandLineIsLoadedAtStart() {
    const korvan::ParsedWindowOptions parsed =
        korvan::ParseWindowOptions({"--simulate", "--sim-pace", "firmware/app.hex"});
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    QVERIFY(parsed.options.simulatePace);
    QCOMPARE(parsed.options.imageFile, std::string("firmware/app.hex"));
    QCOMPARE(korvan::ParseWindowOptions({"--sim-pace"}).error, std::string("--sim-pace needs --simulate"));

    korvan::WindowSetup setup = Simulated(0);
    setup.imageFile = WriteImage(0x33);
    StartWindow(std::move(setup));
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Read " + dir_->file("image.bin") + " Buffer1(4096 Bytes)."), StatusText(),
                              kDeadlineMs);
    QCOMPARE(window_->windowTitle(), QString::fromStdString("Korvan v2.3  <" + dir_->file("image.bin") + ">"));
    WaitUntilIdle();
    QTest::keyClick(window_.get(), Qt::Key_Return);  // Auto at once, with the file named
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("All Data Matched!"), StatusText(), kDeadlineMs);
}

void MainWindowTest::blankAndStopAreCommandsOfTheirOwn() {
    StartSlowWrite();
    QPushButton& stop = *window_->controls().stopButton;
    QVERIFY(stop.isEnabled());
    stop.click();
    QVERIFY2(HasLine("Write cut off: the chip is incomplete."), StatusText());
    QVERIFY2(HasLine("Stopped by the operator."), StatusText());
    QVERIFY(!stop.isEnabled());
    QCOMPARE(window_->controls().panel->resultText(), QStringLiteral("FAIL"));
    QTRY_VERIFY_WITH_TIMEOUT(window_->console().CommandEnabled(Button::Check), kDeadlineMs);
    window_.reset();

    init();
    StartWindow(Simulated(1));
    WaitUntilIdle();
    korvan::AutoButton& blank = *window_->controls().blankButton;
    blank.click();
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Chip reads blank (a locked chip reads the same)."), StatusText(), kDeadlineMs);
    WaitUntilIdle();

    // Marked for Auto, it runs after the erase; its mark is kept beside the record.
    QTest::mouseClick(&blank, Qt::RightButton);
    QCOMPARE(blank.text(), QStringLiteral("(Auto) Blank"));
    OpenImage(WriteImage(0x00));
    window_->controls().status->lines().Clear();
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("All Data Matched!"), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    const QByteArray lines = StatusText();
    QVERIFY2(lines.indexOf("Programmer: Erase Done.") < lines.indexOf("Chip is blank.") &&
                 lines.indexOf("Chip is blank.") < lines.indexOf("Programmer: Writing Done."),
             lines);
    blank.click();
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine("Chip is not blank: first programmed byte at 0x0000."), StatusText(), kDeadlineMs);
    WaitUntilIdle();
    QVERIFY(window_->close());
    window_.reset();
    QVERIFY(dir_->Read("Korvan.ini").find("AutoBlank=1") != std::string::npos);
    const std::optional<korvan::InfoSave> record = korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    QVERIFY(record.has_value());
    StartWindow(Simulated(1));
    QTRY_COMPARE(window_->controls().blankButton->text(), QStringLiteral("(Auto) Blank"));
}

// Two runs end while another process holds the job log's lock: the first record waits for it
// on the worker, the second and the settings kept at close queue behind. The window goes while
// they wait; the lock is let go during its end, and everything queued reaches its file.
void MainWindowTest::theRecordsAndSettingsStillQueuedAtCloseAreKept() {
    const std::string log = dir_->file("job.log");
    QVERIFY(korvan::profile::WriteString(dir_->file("Korvan.ini"), "Production", "JobLog", "job.log"));
    StartWindow(Simulated(0));
    WaitUntilIdle();
    QTest::mouseClick(window_->controls().button(Button::Erase), Qt::RightButton);  // unmark Erase
    {
        korvan::testing::LockHolder holder(log);
        QVERIFY(holder.held());
        RunStep(Button::Check, "Programmer: Chip(Code: ");
        RunStep(Button::Check, "Programmer: Chip(Code: ");
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QTRY_VERIFY(!window_->isVisible());
        QVERIFY(JobLogRecords(log).empty());

        std::atomic<bool> ending = false;
        std::thread release([&] {
            while (!ending) {
                std::this_thread::yield();
            }
            // Lets the window's end reach its worker first; a later release only weakens the
            // check (the queue may have emptied before the end), it never fails it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holder.Release();
        });
        ending = true;
        window_.reset();
        release.join();
    }
    const std::vector<nlohmann::json> records = JobLogRecords(log);
    QCOMPARE(records.size(), std::size_t{2});
    for (const nlohmann::json& record : records) {
        QCOMPARE(record.at("steps").size(), std::size_t{1});
        QCOMPARE(record.at("steps")[0].at("name").get<std::string>(), std::string("check"));
    }
    const std::optional<korvan::InfoSave> saved = korvan::ReadInfoSave(dir_->file("Korvan.ini"));
    QVERIFY(saved.has_value());
    QCOMPARE(saved->autoErase, 0);
}

// The worker is held up by a run's record waiting for the job log's lock: the file loaded
// meanwhile is in the Open dialog's list at once, and reaches LastFile.ini after the record.
void MainWindowTest::aFileLoadedWhileTheWorkerWaitsIsOfferedAtOnceAndWrittenInItsTurn() {
    const std::string log = dir_->file("job.log");
    QVERIFY(korvan::profile::WriteString(dir_->file("Korvan.ini"), "Production", "JobLog", "job.log"));
    StartWindow(Simulated(0));
    WaitUntilIdle();
    const std::string image = WriteImage(0x30);
    korvan::testing::LockHolder holder(log);
    QVERIFY(holder.held());
    RunStep(Button::Check, "Programmer: Chip(Code: ");
    OpenImage(image);

    korvan::LastFileDialog& dialog = ShowOpenDialog();
    QCOMPARE(dialog.recentList()->count(), 1);
    QCOMPARE(dialog.recentList()->item(0)->text(), QString::fromStdString(image));
    dialog.reject();
    QVERIFY(JobLogRecords(log).empty());
    QVERIFY(dir_->Read("LastFile.ini").find(image) == std::string::npos);

    holder.Release();
    QTRY_VERIFY_WITH_TIMEOUT(dir_->Read("LastFile.ini").find(image) != std::string::npos, kDeadlineMs);
    QCOMPARE(JobLogRecords(log).size(), std::size_t{1});
}

// Nanoseconds the calling thread has spent ready to run but waiting for a CPU; 0 when the
// kernel does not say.
qint64 WaitForCpuNs() {
    std::ifstream stats("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    return stats >> running >> waiting ? waiting : 0;
}

// A timer on the window thread that keeps the longest time between two of its ticks: how
// long the thread was kept from its events by what it ran or waited for. Time spent waiting
// for a CPU (other programs on a busy machine) is left out.
class Watchdog {
public:
    Watchdog() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        lastWaitNs_ = WaitForCpuNs();
        timer_.start();
    }
    qint64 largestGapMs() {
        Tick();
        return largestNs_ / 1000000;
    }

private:
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 waited = WaitForCpuNs();
        largestNs_ = std::max(largestNs_, now - lastNs_ - (waited - lastWaitNs_));
        lastNs_ = now;
        lastWaitNs_ = waited;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 lastWaitNs_ = 0;
    qint64 largestNs_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer runs the window's own work two to three times slower; the plain build
// holds the 20 ms line, this one still catches a wait on a file or a lock.
constexpr qint64 kLongestGapMs = 60;
#else
constexpr qint64 kLongestGapMs = 20;
#endif

// Handles the window's events until `done`, without the pauses QTRY_VERIFY sleeps between
// its looks (a watchdog's timer keeps events coming); false at the deadline.
bool RunEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kDeadlineMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void MainWindowTest::theWindowThreadIsNeverHeldUpDuringAnAutoJob_data() {
    QTest::addColumn<int>("programmerType");
    QTest::newRow("serial programmer") << 0;
    QTest::newRow("ISP cable") << 1;
}

// Counter file, job log, port writes: nothing of an Auto job keeps the window from its events
// for more than 20 ms. Two jobs: what holds the thread up holds it up in each, while a stray
// page fault or a busy disk on a shared machine rarely hits both.
void MainWindowTest::theWindowThreadIsNeverHeldUpDuringAnAutoJob() {
    QFETCH(int, programmerType);
    korvan::WindowSetup setup = Simulated(programmerType);
    TurnOnProduction(dir_->file("Korvan.ini"));
    StartWindow(std::move(setup));
    WaitUntilIdle();
    OpenImage(WriteImage(0x10));

    korvan::Console& console = window_->console();
    const std::string log = dir_->file("job.log");
    std::vector<qint64> gaps;
    for (std::size_t job = 1; job <= 2; ++job) {
        Watchdog watchdog;
        QTest::keyClick(window_.get(), Qt::Key_Return);
        QVERIFY2(RunEventsUntil([&] {
                     return console.CommandEnabled(Button::Auto) && console.outstanding() == 0 &&
                            std::filesystem::exists(log) && JobLogRecords(log).size() == 2 * job;  // reservation, record
                 }),
                 StatusText());
        QVERIFY2(HasLine("All Data Matched!"), StatusText());
        gaps.push_back(watchdog.largestGapMs());
    }
    qInfo("largest window-thread gap during each Auto job: %lld ms, %lld ms", static_cast<long long>(gaps[0]),
          static_cast<long long>(gaps[1]));
    const qint64 gap = *std::min_element(gaps.begin(), gaps.end());
    QVERIFY2(gap <= kLongestGapMs, qPrintable(QStringLiteral("the window thread was held up for %1 ms").arg(gap)));
}

// An edit of the Production section is checked and kept on the worker, here behind a run's
// record that waits for the job log's lock, which another process holds. The window goes on
// meanwhile; a run started before the answer keeps its records in the log it began with; the
// answer comes once the lock is free, and the run after it keeps them in the edited log.
void MainWindowTest::anEditAnsweredBehindALockedRecordHoldsUpNeitherTheWindowNorARunStartedBeforeIt() {
    TurnOnProduction(dir_->file("Korvan.ini"));
    StartWindow(Simulated(0));
    WaitUntilIdle();
    korvan::Console& console = window_->console();
    const auto checkChip = [&] {
        const qsizetype identified = StatusText().count("Programmer: Chip(Code: ");
        Click(Button::Check);
        return RunEventsUntil([&] {
            return StatusText().count("Programmer: Chip(Code: ") > identified && console.CommandEnabled(Button::Check) &&
                   console.outstanding() == 0;
        });
    };
    const std::string log = dir_->file("job.log");
    const std::string edited = dir_->file("edited.log");
    const std::string answer = "Production: JobLog changed; the next run uses it.";
    const int jobLog = window_->settingsItems().ProductionItem("JobLog");
    {
        korvan::testing::LockHolder holder(log);
        QVERIFY(holder.held());
        QVERIFY2(checkChip(), StatusText());  // its record now waits for the lock on the worker
        Watchdog watchdog;
        window_->controls().grid->EnterText(jobLog, QStringLiteral("edited.log"));
        QVERIFY2(checkChip(), StatusText());
        const qint64 gap = watchdog.largestGapMs();
        QVERIFY2(gap <= kLongestGapMs, qPrintable(QStringLiteral("the window thread was held up for %1 ms").arg(gap)));
        QVERIFY2(!HasLine(answer), StatusText());
        QCOMPARE(window_->controls().grid->ValueText(jobLog), QStringLiteral("edited.log"));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(HasLine(answer), StatusText(), kDeadlineMs);
    QCOMPARE(korvan::profile::ReadString(dir_->file("Korvan.ini"), "Production", "JobLog", "", 100),
             std::string("edited.log"));
    QVERIFY2(checkChip(), StatusText());
    QTRY_COMPARE_WITH_TIMEOUT(JobLogRecords(edited).size(), std::size_t{1}, kDeadlineMs);
    QCOMPARE(JobLogRecords(log).size(), std::size_t{2});
    QVERIFY2(HasLine("Job Log: " + edited), StatusText());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
