#pragma once

#include "TestForms.h"

#include <platform/QtForms.h>

#include <ryvo/test/Gui.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

// Every test starts without forms and without a main form, and leaves none behind.
class GuiTest : public testing::Test {
protected:
    void SetUp() override
    {
        RyvoTest::InitializeApplication();
        ASSERT_EQ(Application->MainForm(), nullptr);
        ASSERT_EQ(Application->ComponentCount(), 0);
    }

    void TearDown() override
    {
        Application->OnException = nullptr;
        Application->SetTitle("");
        while (Application->ComponentCount() > 0)
            delete Application->Components(Application->ComponentCount() - 1);
        RyvoTest::ProcessEvents();
    }

    // Runs Call once control is back in whatever loop runs next.
    static void Later(std::function<void()> Call)
    {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(Call));
    }

    RyvoTest::TPresenterScope Boxes;
};

// The message of the EInvalidOperation that Call raises; fails the test when it raises none.
template <class F>
AnsiString InvalidOperationOf(F&& Call)
{
    try {
        Call();
    } catch (const EInvalidOperation& E) {
        return E.Message();
    }
    ADD_FAILURE() << "no EInvalidOperation";
    return {};
}
