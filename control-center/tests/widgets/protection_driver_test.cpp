// The file-protection dialogs against a real osvskd: folders registered and
// files pending through the test playing the agent, the delay and the
// reload flag read back from the service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "control-center/file_protection_logic.h"
#include "control-center/never_list_logic.h"
#include "control-center/page_table.h"
#include "control-center/tests/core/fake_library.h"
#include "control-center/widgets/control_center_sheet.h"
#include "platform/driver/control_client.h"
#include "platform/driver/testing/agent_requests.h"
#include "platform/driver/testing/eventually.h"
#include "platform/driver/testing/service_process.h"
#include "platform/ui/testing/scripted_seams.h"
#include "platform/ui/testing/ui_testing.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/registry.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/driver-client/device_transport.h"
#include "security-library/driver-client/driver_client.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/never_list_file.h"
#include "security-library/protection/never_list_key.h"
#include "security-library/protection/product_directory.h"

namespace osv::mirka::testing {
namespace {

namespace fs = std::filesystem;
using osv::driver::kSkOk;
using osv::ui::testing::findById;

constexpr std::uint32_t kAgentWindow = 0x0A01;

// Pumps events until `condition` holds or a few seconds passed.
bool pumpUntil(const std::function<bool()>& condition) {
    // At most 400 turns of 10 ms, so about four seconds. qWait runs this process's event loop,
    // which lets queued commands reach the open dialog; a plain sleep would hold them back. The
    // condition is called once more for the result, so it should have no side effects.
    for (int i = 0; i < 400 && !condition(); ++i) QTest::qWait(10);
    return condition();
}

std::vector<std::string> linesOf(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Gives each test a fresh service process, a DriverClient that plays the agent and a ControlClient
// that reads the service's status back. A test that needs folders or pending files calls
// becomeAgent() first, then registerFolder() and pend(), then open().
class ProtectionDriverTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        osv::testing::QtTest::SetUp();
        lib.user.userClass = kSuperUserClass;
        product = root.dir() / "product";
        fs::create_directories(product);
        // The never lists are stored in the directory named here, which is why the last test finds
        // NEVERDEC.DAT under product.
        win::Registry::create(win::RegRoot::LocalMachine, kvx::kProductKey)
            .writeString("Directory", product.string());
        service = std::make_unique<driver::testing::ServiceProcess>();
        agent = std::make_unique<driver::DriverClient>(driver::makeSocketTransport());
    }
    void TearDown() override {
        // The sheet was built on *session and so goes before it. Both client sides are closed
        // while the service is still running.
        sheet.reset();
        session.reset();
        SKClose();
        agent.reset();
        service.reset();
        osv::testing::QtTest::TearDown();
    }
    void becomeAgent() {
        std::uint32_t answer = 0;
        ASSERT_EQ(agent->initialize(kAgentWindow, &answer), kSkOk);
        ASSERT_EQ(answer, 1u);
        // An hour is also far from the 20 seconds a new key gives, so the Autocrypt test can see
        // the delay change.
        ASSERT_EQ(agent->setQuivaneDelay(3600), kSkOk);  // files stay pending for the test's length
    }
    void registerFolder(const fs::path& folder) {
        fs::create_directories(folder);
        ASSERT_EQ(agent->addQuivaneFolder(driver::testing::folderRecord(folder.string()).data()), kSkOk);
    }
    // Only the path goes to the service; these tests write no such file to disk.
    void pend(const fs::path& file) { ASSERT_EQ(agent->addFileObject(file.string().c_str()), kSkOk); }
    void open() {
        session = std::make_unique<ControlCenterSession>(lib);
        ASSERT_EQ(session->start(), 0u);
        sheet = std::make_unique<ControlCenterSheet>(*session);
        ASSERT_TRUE(osv::ui::testing::showAndActivate(sheet.get()));
        // The page is looked up by its dialog id because its index depends on which pages the
        // sheet holds for this user.
        for (int i = 0; i < sheet->pageCount(); ++i) {
            if (sheet->page(i)->dialogId() == kPageFileProtection) {
                ASSERT_TRUE(sheet->setCurrentPage(i));
            }
        }
    }
    QPushButton* pageButton(std::uint32_t id) { return findById<QPushButton>(sheet.get(), id); }

    osv::testing::TempRoot root;
    osv::testing::ScriptedMessageBoxes boxes;
    FakeLibrary lib;
    fs::path product;
    std::unique_ptr<driver::testing::ServiceProcess> service;
    std::unique_ptr<driver::DriverClient> agent;
    driver::ControlClient control;
    std::unique_ptr<ControlCenterSession> session;
    std::unique_ptr<ControlCenterSheet> sheet;
};

TEST_F(ProtectionDriverTest, FoldersListTheirPendingFilesAndAFullScanRefreshes) {
    becomeAgent();
    const fs::path secret = root.dir() / "Secret";
    const fs::path mail = root.dir() / "Mail";
    registerFolder(secret);
    registerFolder(mail);
    pend(secret / "draft.txt");
    pend(mail / "letter.eml");
    pend(secret / "plan.doc");
    open();
    bool checked = false;
    // Queued before the click that opens the dialog: that click returns only when the modal dialog
    // has closed, so the checks must run from inside the dialog's event loop. The locals captured
    // by reference are still alive then.
    QTimer::singleShot(0, [&] {
        QWidget* d = QApplication::activeModalWidget();
        ASSERT_NE(d, nullptr);
        auto* list = findById<QListWidget>(d, kListQuivaneFolders);
        auto* count = findById<QLabel>(d, kTextPendingCount);
        EXPECT_EQ(count->text(), "3 decrypted Quivane files awaiting re-encryption.");
        const auto lines = linesOf(list);
        ASSERT_EQ(lines.size(), 5u);
        // The files were pended as draft, letter, plan. The list regroups them under their
        // folders, by bare name behind four spaces.
        const std::vector<std::string> expectedSecret{secret.string(), "    draft.txt", "    plan.doc"};
        const std::vector<std::string> expectedMail{mail.string(), "    letter.eml"};
        // The folders in the driver's order, each followed by its files.
        const auto at = std::find(lines.begin(), lines.end(), secret.string()) - lines.begin();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + at, lines.begin() + at + 3), expectedSecret);
        const auto atMail = std::find(lines.begin(), lines.end(), mail.string()) - lines.begin();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + atMail, lines.begin() + atMail + 2), expectedMail);
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_TRUE(osv::ui::testing::layoutIsClean(d));
        EXPECT_FALSE(osv::ui::testing::saveScreenshot(d, "control-center/3131-Quivane Folders").empty());

        // Full Scan: the driver asks the agent, and its answer reaches the
        // dialog as the Refresh command, which reloads the list.
        pend(mail / "reply.eml");
        QTest::mouseClick(findById<QPushButton>(d, kButtonFullScan), Qt::LeftButton);
        EXPECT_TRUE(driver::testing::eventually([&] { return control.status().scanRunning; }));
        // A fourth file is pending by now, but the click alone does not reload the list; the old
        // count stands until the agent reports the scan complete.
        EXPECT_EQ(count->text(), "3 decrypted Quivane files awaiting re-encryption.");
        ASSERT_EQ(agent->quivaneScanComplete(), kSkOk);
        // The refresh arrives through the event loop, so events have to be pumped while waiting.
        // Three files and reply.eml make 4, and with the two folder lines the list has 6 rows.
        EXPECT_TRUE(pumpUntil([&] { return count->text().startsWith("4 "); }));
        EXPECT_EQ(list->count(), 6);
        QTest::mouseClick(findById<QPushButton>(d, win::kIdOk), Qt::LeftButton);
        checked = true;
    });
    QTest::mouseClick(pageButton(kButtonQuivaneFolders), Qt::LeftButton);
    EXPECT_TRUE(checked);
}

// No agent signs on here, so the dialog has to open on a service that was told of no folders.
TEST_F(ProtectionDriverTest, NoFoldersListNothing) {
    open();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QWidget* d = QApplication::activeModalWidget();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(findById<QListWidget>(d, kListQuivaneFolders)->count(), 0);
        EXPECT_EQ(findById<QLabel>(d, kTextPendingCount)->text(),
                  "0 decrypted Quivane files awaiting re-encryption.");
        QTest::keyClick(d, Qt::Key_Escape);
        checked = true;
    });
    QTest::mouseClick(pageButton(kButtonQuivaneFolders), Qt::LeftButton);
    EXPECT_TRUE(checked);
}

TEST_F(ProtectionDriverTest, ANewAutocryptKeyGives20AndTheServiceTakesIt) {
    becomeAgent();
    // The agent's 3600 must be in force first, or the 20 read at the end could have been there all
    // along.
    EXPECT_EQ(control.status().delaySeconds, 3600u);
    open();
    sheet->pressOk();  // OK applies every page shown, changed or not
    const auto key = win::Registry::open(win::RegRoot::LocalMachine, kAutocryptKey);
    ASSERT_TRUE(key);
    const auto value = key->readValue(kDelayValue);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, win::RegType::Binary);
    // 20 is 0x14, kept as four bytes with the lowest first, in a binary value rather than a DWORD.
    EXPECT_EQ(value->data, (std::vector<std::uint8_t>{20, 0, 0, 0}));
    EXPECT_EQ(control.status().delaySeconds, 20u);
}

TEST_F(ProtectionDriverTest, OkOnANeverListRaisesTheReloadFlag) {
    osv::ui::testing::ScriptedFileDialogs files({"/usr/bin/editor"});
    const std::uint32_t before = control.status().reloadGeneration;
    open();
    QTimer::singleShot(0, [&] {
        QWidget* advanced = QApplication::activeModalWidget();
        ASSERT_NE(advanced, nullptr);
        // The second timer is armed before the click that opens the never list, and fires in that
        // inner dialog's loop. The inner OK lets the click on the Advanced dialog's button return,
        // and only then is Advanced cancelled.
        QTimer::singleShot(0, [&] {
            QWidget* d = QApplication::activeModalWidget();
            ASSERT_NE(d, nullptr);
            QTest::mouseClick(findById<QPushButton>(d, kButtonAddNeverDecrypt), Qt::LeftButton);
            QTest::mouseClick(findById<QPushButton>(d, win::kIdOk), Qt::LeftButton);
        });
        QTest::mouseClick(findById<QPushButton>(advanced, kButtonNeverDecrypt), Qt::LeftButton);
        QTest::mouseClick(findById<QPushButton>(advanced, win::kIdCancel), Qt::LeftButton);
    });
    QTest::mouseClick(pageButton(kButtonAdvanced), Qt::LeftButton);
    // The flag rises although Advanced was cancelled and the sheet's Apply was not pressed: the
    // never-list dialog's own OK saves the list.
    EXPECT_GT(control.status().reloadGeneration, before);
    const kvx::SecureBytes key = kvx::neverListKey();
    // /usr/bin/editor is stored as editor, without its directory.
    EXPECT_EQ(kvx::readNeverListFile((product / "NEVERDEC.DAT").string(), {key.data(), key.size()}).names,
              std::vector<std::string>{"editor"});
}

}  // namespace
}  // namespace osv::mirka::testing
