#pragma once
// The library's tests run it on a real workstation: a helper program lays
// the workstation out in a fresh machine root, this process starts the
// shared security library on it, and the dialogs are driven on the offscreen
// platform as a person would, each step once its window is shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/monitor/monitor.h"
#include "platform/monitor/monitor_ids.h"
#include "platform/monitor/prompt_place.h"
#include "platform/ui/control_id.h"
#include "platform/ui/password_edit.h"
#include "platform/win/qt/testing/qt_test.h"
#include "platform/win/testing/child_process.h"
#include "platform/win/testing/scripted_message_boxes.h"
#include "platform/win/testing/temp_root.h"
#include "security-library/kvx.h"

namespace osv::monitor::testing {

// The shown top-level window with that id, or nullptr.
inline QWidget* shownWindow(std::uint32_t id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && ui::controlIdOf(w) == id) return w;
    return nullptr;
}

inline int shownWindowCount(std::uint32_t id) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && ui::controlIdOf(w) == id) ++n;
    return n;
}

template <class T = QWidget>
T* control(QWidget* window, std::uint32_t id) {
    return qobject_cast<T*>(ui::findControl(window, id));
}

// Types into the edit as a person would.
inline void type(QWidget* window, std::uint32_t editId, const QString& text) {
    QWidget* edit = ui::findControl(window, editId);
    ASSERT_NE(edit, nullptr) << "no edit " << editId;
    QTest::keyClicks(edit, text);
}

inline void click(QWidget* window, std::uint32_t buttonId) {
    auto* button = control<QPushButton>(window, buttonId);
    ASSERT_NE(button, nullptr) << "no button " << buttonId;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Steps a person takes, each run from the event loop (the modal call's own)
// once the window it names is shown. A step that never finds its window ends
// the test program: a modal call that does not return would hang it.
class Person {
  public:
    Person() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    ~Person() { EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps not taken"; }

    void then(std::uint32_t windowId, std::function<void(QWidget*)> step) {
        steps_.push_back({windowId, std::move(step)});
    }
    bool done() const { return steps_.empty(); }

  private:
    struct Step {
        std::uint32_t windowId;
        std::function<void(QWidget*)> run;
    };
    void tick() {
        if (steps_.empty()) {
            // A modal window still up with nothing left to do would wait for
            // ever.
            if (!QApplication::activeModalWidget()) {
                waited_ = 0;
            } else if (++waited_ > 2000) {
                ADD_FAILURE() << "a window is still up after the last step";
                std::fflush(nullptr);
                std::_Exit(1);
            }
            return;
        }
        QWidget* window = shownWindow(steps_.front().windowId);
        if (!window) {
            if (++waited_ > 3000) {
                ADD_FAILURE() << "window " << steps_.front().windowId << " never came";
                std::fflush(nullptr);
                std::_Exit(1);
            }
            return;
        }
        waited_ = 0;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step.run(window);
    }

    QTimer timer_;
    std::deque<Step> steps_;
    int waited_ = 0;
};

class MonitorTest : public osv::testing::QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        setPromptPlaceOverride(PromptPlace::Dialog);
    }
    void TearDown() override {
        if (started_) {
            tdKVXVALIDATE status{};
            KVXTerm(&status);
        }
        setPromptPlaceOverride(std::nullopt);
        QtTest::TearDown();
    }

    // Lays the workstation out (arguments of monitor_workstation) and starts
    // the security library in this process.
    void install(std::vector<std::string> args) {
        args.insert(args.begin(), OSV_MONITOR_WORKSTATION);
        const auto made = osv::testing::run(args);
        ASSERT_EQ(made.status, 0) << made.output;
        tdKVXVALIDATE status{};
        ASSERT_EQ(KVXIntlInit(1, &status), 1) << status.code << "/" << status.reason;
        started_ = true;
    }

    // KVXUserAuthenticate, as a logon elsewhere in this process would.
    int logOn(const char* name, const char* password) {
        tdKVXLOGON request{};
        std::snprintf(request.name, sizeof request.name, "%s", name);
        std::snprintf(request.password, sizeof request.password, "%s", password);
        tdKVXVALIDATE status{};
        return KVXUserAuthenticate(&request, &status);
    }

    // Whether the password is the current user's now.
    static bool isPassword(const char* password) {
        std::string copy(password);
        tdKVXVALIDATE status{};
        return KVXUserValidate(copy.data(), &status) == 1;
    }

    static std::string currentUser() {
        tdKVXUSER user{};
        tdKVXVALIDATE status{};
        if (KVXUserGetCurrent(&user, &status) == 0) return "-";
        return std::string(user.name, strnlen(user.name, sizeof user.name));
    }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto& box : boxes_.shown()) out.push_back(box.text);
        return out;
    }

    osv::testing::TempRoot root_;
    osv::testing::ScriptedMessageBoxes boxes_;
    bool started_ = false;
};

}  // namespace osv::monitor::testing
