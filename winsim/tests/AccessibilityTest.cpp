// COM apartments, UI Automation and MSAA over the controls of simulated programs: objects used
// only from their apartment, the focused element with its patterns and text ranges, roles and
// states, and nothing leaked.
#include <winsim/desktop.h>

#include <oleacc.h>
#include <uiautomation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

winsim::EditOptions editWith(std::u16string text, bool password = false)
{
    winsim::EditOptions options;
    options.text = std::move(text);
    options.password = password;
    return options;
}

// Runs `fn` on a new thread, so that every case starts outside any apartment.
void onThread(const std::function<void()>& fn)
{
    std::thread thread(fn);
    // Joining before returning lets `fn` capture locals by reference, and lets one onThread call
    // read what an earlier one wrote without further locking.
    thread.join();
}

// Takes ownership of the BSTR: copies it, then frees it, so the pointer must not be used
// afterwards. Copying by SysStringLen keeps embedded zeros, and null becomes "<null>" so that a
// missing string cannot pass for an empty one.
std::wstring take(BSTR text)
{
    std::wstring out = text ? std::wstring(text, SysStringLen(text)) : L"<null>";
    SysFreeString(text);
    return out;
}

// Gives each test a fresh desktop with one program, one window and a focused edit control. Test
// bodies do their COM work on threads from onThread and must release what they take before
// TearDown counts.
class AccessibilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The desktop is shared by the whole process, so the reset has to come before anything is
        // created.
        winsim::resetDesktop();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window, editWith(u"abc"));
        // Equal ends make a caret: in "abc" position 2 lies between "b" and "c". The range tests
        // below depend on it.
        winsim::setSelection(edit, 2, 2);
        winsim::setForegroundWindow(edit);
    }
    void TearDown() override
    {
        // The counts are totals, so one forgotten Release or SysFreeString anywhere in a test
        // fails here. The worker threads have been joined by now and cannot change them.
        EXPECT_EQ(winsim::liveComObjects(), 0u);
        EXPECT_EQ(winsim::liveBstrs(), 0u);
    }

    // The calling thread must already be in an apartment, and the object belongs to that
    // apartment. The caller owns the reference. EXPECT is used because ASSERT would need a
    // function returning void.
    static IUIAutomation* createAutomation()
    {
        IUIAutomation* automation = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUIAutomation, reinterpret_cast<void**>(&automation)),
                  S_OK);
        return automation;
    }

    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
};

// Creates one object in a single-threaded apartment and one in the multithreaded apartment, then
// calls them from threads inside and outside those apartments.
TEST_F(AccessibilityTest, ApartmentsDecideWhoMayCallAnObject)
{
    // Declared outside the lambdas because the objects outlive the threads that create them.
    IUIAutomation* staObject = nullptr;
    IUIAutomation* mtaObject = nullptr;
    onThread([&] {
        IUIAutomation* none = nullptr;
        // No apartment exists anywhere at this point, so there is not even an implicit one to fall
        // back on.
        EXPECT_EQ(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUIAutomation, reinterpret_cast<void**>(&none)),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // S_FALSE still counts as a successful entry and needs its own CoUninitialize. The refused
        // change of mode below does not, hence two calls at the end and not three.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        staObject = createAutomation();
        IUIAutomationElement* element = nullptr;
        EXPECT_EQ(staObject->GetFocusedElement(&element), S_OK);
        element->Release();
        CoUninitialize();
        CoUninitialize();
    });
    // Another thread: in no apartment, then in the multithreaded one.
    onThread([&] {
        IUIAutomationElement* element = nullptr;
        EXPECT_EQ(staObject->GetFocusedElement(&element), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Joining an apartment is not enough, it has to be the object's own: the error changes
        // from not initialised to wrong thread.
        EXPECT_EQ(staObject->GetFocusedElement(&element), RPC_E_WRONG_THREAD);
        // Covers both refused calls: neither wrote a pointer, so there is nothing to release.
        EXPECT_EQ(element, nullptr);
        mtaObject = createAutomation();
        // A thread that joined no apartment is in the implicit multithreaded one meanwhile.
        onThread([&] {
            IUIAutomationElement* implicit = nullptr;
            // Works without CoInitializeEx because the outer thread, waiting in onThread, keeps
            // the multithreaded apartment alive. The outer CoUninitialize must therefore come
            // after this block.
            EXPECT_EQ(mtaObject->GetFocusedElement(&implicit), S_OK);
            implicit->Release();
        });
        CoUninitialize();
    });
    // Released from the test's own thread, which never joined an apartment, and after the creating
    // threads have ended. Without these two calls TearDown would count live objects.
    staObject->Release();
    mtaObject->Release();
}

// Walks from the focused element to its value and text patterns, then does endpoint arithmetic on
// ranges over "abc" with the caret at 2.
TEST_F(AccessibilityTest, FocusedEditControlThroughItsPatternsAndRanges)
{
    onThread([&] {
        // A failing ASSERT leaves only this lambda. The releases further down are then skipped, so
        // TearDown may report leaks as a consequence of the first failure.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        IUIAutomation* automation = createAutomation();
        IUIAutomationElement* element = nullptr;
        ASSERT_EQ(automation->GetFocusedElement(&element), S_OK);

        CONTROLTYPEID type = 0;
        EXPECT_EQ(element->get_CurrentControlType(&type), S_OK);
        EXPECT_EQ(type, UIA_EditControlTypeId);
        VARIANT password;
        ASSERT_EQ(element->GetCurrentPropertyValue(UIA_IsPasswordPropertyId, &password), S_OK);
        EXPECT_EQ(password.vt, VT_BOOL);
        EXPECT_EQ(password.boolVal, VARIANT_FALSE);

        IUIAutomationValuePattern* value = nullptr;
        ASSERT_EQ(element->GetCurrentPatternAs(UIA_ValuePatternId, IID_IUIAutomationValuePattern,
                                               reinterpret_cast<void**>(&value)),
                  S_OK);
        BSTR current = nullptr;
        EXPECT_EQ(value->get_CurrentValue(&current), S_OK);
        EXPECT_EQ(take(current), L"abc");
        // Starts as TRUE so that the check below proves the call wrote FALSE.
        BOOL readOnly = TRUE;
        EXPECT_EQ(value->get_CurrentIsReadOnly(&readOnly), S_OK);
        EXPECT_FALSE(readOnly);
        value->Release();

        IUIAutomationTextPattern* text = nullptr;
        ASSERT_EQ(element->GetCurrentPatternAs(UIA_TextPatternId, IID_IUIAutomationTextPattern,
                                               reinterpret_cast<void**>(&text)),
                  S_OK);
        IUIAutomationTextRange* document = nullptr;
        ASSERT_EQ(text->get_DocumentRange(&document), S_OK);
        IUIAutomationTextRangeArray* ranges = nullptr;
        ASSERT_EQ(text->GetSelection(&ranges), S_OK);
        int length = 0;
        EXPECT_EQ(ranges->get_Length(&length), S_OK);
        // A bare caret still counts as one range. The length is asserted first because the next
        // step fetches element 0.
        ASSERT_EQ(length, 1);
        IUIAutomationTextRange* caret = nullptr;
        ASSERT_EQ(ranges->GetElement(0, &caret), S_OK);
        IUIAutomationTextRange* missing = nullptr;
        // With a length of 1 the only valid index is 0, so index 1 is just past the end.
        EXPECT_EQ(ranges->GetElement(1, &missing), E_INVALIDARG);

        BSTR got = nullptr;
        // A limit of -1 asks for the whole text of the range.
        EXPECT_EQ(caret->GetText(-1, &got), S_OK);
        EXPECT_EQ(take(got), L""); // a caret without selection is an empty range
        // The odd starting value shows that the 0 expected below was really written.
        int compared = 7;
        EXPECT_EQ(caret->CompareEndpoints(TextPatternRangeEndpoint_Start, caret,
                                          TextPatternRangeEndpoint_End, &compared),
                  S_OK);
        EXPECT_EQ(compared, 0);

        IUIAutomationTextRange* before = nullptr;
        // The clone can be moved without touching the original. It starts as 0 to 3, and pulling
        // its end to the caret's start makes it 0 to 2, which reads "ab".
        ASSERT_EQ(document->Clone(&before), S_OK);
        EXPECT_EQ(before->MoveEndpointByRange(TextPatternRangeEndpoint_End, caret,
                                              TextPatternRangeEndpoint_Start),
                  S_OK);
        EXPECT_EQ(before->GetText(-1, &got), S_OK);
        EXPECT_EQ(take(got), L"ab");
        // The document range still starts at 0 after the clone was changed; the limit of 1 cuts
        // "abc" to "a".
        EXPECT_EQ(document->GetText(1, &got), S_OK);
        EXPECT_EQ(take(got), L"a");
        EXPECT_EQ(before->CompareEndpoints(TextPatternRangeEndpoint_End, document,
                                           TextPatternRangeEndpoint_End, &compared),
                  S_OK);
        // The clone ends at 2 and the document at 3. Only the sign is checked, not the distance.
        EXPECT_LT(compared, 0);
        // Moving the start past the end takes the end along.
        EXPECT_EQ(before->MoveEndpointByRange(TextPatternRangeEndpoint_Start, document,
                                              TextPatternRangeEndpoint_End),
                  S_OK);
        EXPECT_EQ(before->GetText(-1, &got), S_OK);
        // The start went to 3, beyond the end at 2, so both are now 3 and the range is empty.
        EXPECT_EQ(take(got), L"");

        // A selection shows as a range with its text.
        winsim::setSelection(edit, 0, 2);
        IUIAutomationTextRangeArray* selected = nullptr;
        // The selection is fetched anew after the change; positions 0 to 2 read "ab".
        ASSERT_EQ(text->GetSelection(&selected), S_OK);
        IUIAutomationTextRange* range = nullptr;
        ASSERT_EQ(selected->GetElement(0, &range), S_OK);
        EXPECT_EQ(range->GetText(-1, &got), S_OK);
        EXPECT_EQ(take(got), L"ab");

        // Lists each object still held; `value` was released earlier and `missing` was never
        // filled. They go before CoUninitialize, while the thread is still in its apartment.
        for (IUnknown* object : std::initializer_list<IUnknown*>{
                 range, selected, before, caret, ranges, document, text, element, automation})
            object->Release();
        CoUninitialize();
    });
}

// Moves the focus from a password field to a custom document element, then destroys that window
// while its element is still held.
TEST_F(AccessibilityTest, PasswordFieldsCustomElementsAndGoneWindows)
{
    HWND password = winsim::createEditControl(window, editWith(u"secret", true));
    HWND document = winsim::createChildWindow(window, u"DocumentView");
    winsim::Accessibility custom;
    // Both text patterns are switched on for a plain child window, so that it offers what the
    // password field below does not.
    custom.textPattern = true;
    custom.textPattern2 = true;
    custom.controlType = UIA_DocumentControlTypeId;
    winsim::setAccessibility(document, custom);
    onThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        IUIAutomation* automation = createAutomation();
        IUIAutomationElement* element = nullptr;

        winsim::setFocus(password);
        ASSERT_EQ(automation->GetFocusedElement(&element), S_OK);
        VARIANT isPassword;
        ASSERT_EQ(element->GetCurrentPropertyValue(UIA_IsPasswordPropertyId, &isPassword), S_OK);
        EXPECT_EQ(isPassword.vt, VT_BOOL);
        EXPECT_EQ(isPassword.boolVal, VARIANT_TRUE);
        IUIAutomationValuePattern* value = nullptr;
        ASSERT_EQ(element->GetCurrentPatternAs(UIA_ValuePatternId, IID_IUIAutomationValuePattern,
                                               reinterpret_cast<void**>(&value)),
                  S_OK);
        BSTR got = nullptr;
        // The pattern itself is available for a password field; only reading the text is denied.
        // The BSTR stays null, so there is nothing to free.
        EXPECT_EQ(value->get_CurrentValue(&got), E_ACCESSDENIED);
        EXPECT_EQ(got, nullptr);
        value->Release();
        IUIAutomationTextPattern* text = nullptr;
        // An unsupported pattern is reported through the pointer and not the result code: S_OK
        // with null. Callers must test both.
        EXPECT_EQ(element->GetCurrentPatternAs(UIA_TextPatternId, IID_IUIAutomationTextPattern,
                                               reinterpret_cast<void**>(&text)),
                  S_OK);
        EXPECT_EQ(text, nullptr); // not supported: no object
        // The variable is reused for the next focused element, so this reference has to go first
        // or it would be lost and counted in TearDown.
        element->Release();

        winsim::setFocus(document);
        ASSERT_EQ(automation->GetFocusedElement(&element), S_OK);
        IUIAutomationTextPattern2* text2 = nullptr;
        ASSERT_EQ(element->GetCurrentPatternAs(UIA_TextPattern2Id, IID_IUIAutomationTextPattern2,
                                               reinterpret_cast<void**>(&text2)),
                  S_OK);
        // An assertion, because S_OK alone does not promise an object and the next line
        // dereferences the pointer.
        ASSERT_NE(text2, nullptr);
        text2->Release();
        // `value` still holds the old address from the password field, so finding null afterwards
        // proves that the call clears its output.
        EXPECT_EQ(element->GetCurrentPatternAs(UIA_ValuePatternId, IID_IUIAutomationValuePattern,
                                               reinterpret_cast<void**>(&value)),
                  S_OK);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(element->GetCurrentPropertyValue(UIA_IsPasswordPropertyId, &isPassword), S_OK);
        // For this element the property is neither true nor false: the call succeeds but returns
        // an empty variant. Code that reads boolVal must check vt first.
        EXPECT_EQ(isPassword.vt, VT_EMPTY);

        // The element outlives its window. Its calls then report UIA_E_ELEMENTNOTAVAILABLE, but
        // the reference still has to be released.
        winsim::destroyWindow(document);
        CONTROLTYPEID type = 0;
        EXPECT_EQ(element->get_CurrentControlType(&type), UIA_E_ELEMENTNOTAVAILABLE);
        element->Release();
        automation->Release();
        CoUninitialize();
    });
}

// Compares roles for windows with and without explicit settings, and checks the protected and
// focused state bits on two edit controls.
TEST_F(AccessibilityTest, MsaaRolesAndStates)
{
    // Created after the fixture focused `edit` and never focused itself, which the state checks
    // below rely on.
    HWND password = winsim::createEditControl(window, editWith(u"", true));
    HWND button = winsim::createChildWindow(window, u"Button");
    winsim::Accessibility pushButton;
    pushButton.msaaRole = ROLE_SYSTEM_PUSHBUTTON;
    winsim::setAccessibility(button, pushButton);
    HWND custom = winsim::createChildWindow(window, u"CustomDrawn");
    winsim::Accessibility noMsaa;
    // Without a role the window offers no MSAA object at all, so asking for one ends in E_FAIL
    // instead of a default role.
    noMsaa.msaaRole.reset();
    winsim::setAccessibility(custom, noMsaa);

    onThread([&] {
        IAccessible* accessible = nullptr;
        // Deliberately placed before CoInitializeEx to show that MSAA also needs an apartment.
        EXPECT_EQ(AccessibleObjectFromWindow(edit, static_cast<DWORD>(OBJID_CLIENT),
                                             IID_IAccessible,
                                             reinterpret_cast<void**>(&accessible)),
                  CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);

        VARIANT self;
        VariantInit(&self);
        // A VT_I4 of CHILDID_SELF addresses the object itself and not one of its children.
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        struct Case
        {
            HWND window;
            LONG role;
        };
        // The edit control and the top-level window keep their default roles, text and client; the
        // button gets its role from the setting above.
        for (const Case& c : {Case{edit, ROLE_SYSTEM_TEXT}, Case{button, ROLE_SYSTEM_PUSHBUTTON},
                              Case{window, ROLE_SYSTEM_CLIENT}}) {
            ASSERT_EQ(AccessibleObjectFromWindow(c.window, static_cast<DWORD>(OBJID_CLIENT),
                                                 IID_IAccessible,
                                                 reinterpret_cast<void**>(&accessible)),
                      S_OK);
            VARIANT role;
            ASSERT_EQ(accessible->get_accRole(self, &role), S_OK);
            EXPECT_EQ(role.vt, VT_I4);
            EXPECT_EQ(role.lVal, c.role);
            // The pointer is reused in the next round, so each object is released before it is
            // overwritten.
            accessible->Release();
        }
        EXPECT_EQ(AccessibleObjectFromWindow(custom, static_cast<DWORD>(OBJID_CLIENT),
                                             IID_IAccessible,
                                             reinterpret_cast<void**>(&accessible)),
                  E_FAIL);

        VARIANT child;
        // Returns the object together with the child id to use with it; `child` is passed on
        // unchanged to get_accState.
        ASSERT_EQ(AccessibleObjectFromEvent(password, static_cast<DWORD>(OBJID_CLIENT),
                                            CHILDID_SELF, &accessible, &child),
                  S_OK);
        EXPECT_EQ(child.vt, VT_I4);
        VARIANT state;
        ASSERT_EQ(accessible->get_accState(child, &state), S_OK);
        // The state is a set of bits, so each flag is tested with a mask. The password field is
        // protected but unfocused, and `edit` below is the exact opposite.
        EXPECT_TRUE(state.lVal & STATE_SYSTEM_PROTECTED);
        EXPECT_FALSE(state.lVal & STATE_SYSTEM_FOCUSED);
        accessible->Release();
        ASSERT_EQ(AccessibleObjectFromEvent(edit, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                            &accessible, &child),
                  S_OK);
        ASSERT_EQ(accessible->get_accState(child, &state), S_OK);
        EXPECT_FALSE(state.lVal & STATE_SYSTEM_PROTECTED);
        EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSED);
        accessible->Release();
        CoUninitialize();
    });
}

// Runs four kinds of call against a hung program, one per round, and checks that each blocks until
// the program answers again and then succeeds.
TEST_F(AccessibilityTest, MsaaCallsIntoAHungProgramWaitUntilItAnswers)
{
    onThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        IAccessible* accessible = nullptr;
        ASSERT_EQ(AccessibleObjectFromWindow(edit, static_cast<DWORD>(OBJID_CLIENT),
                                             IID_IAccessible,
                                             reinterpret_cast<void**>(&accessible)),
                  S_OK);
        // The object was taken while the program answered; each later call waits for it, as
        // does taking a new object.
        using Call = std::function<HRESULT()>;
        IAccessible* second = nullptr;
        VARIANT child;
        VARIANT value;
        // The lambdas capture by reference and run on the caller thread. The two that take a new
        // object release it themselves, so that no round leaves anything behind.
        const Call calls[] = {
            [&] { return accessible->get_accRole(self, &value); },
            [&] { return accessible->get_accState(self, &value); },
            [&] {
                const HRESULT hr = AccessibleObjectFromWindow(
                    edit, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                    reinterpret_cast<void**>(&second));
                if (second)
                    second->Release();
                return hr;
            },
            [&] {
                const HRESULT hr = AccessibleObjectFromEvent(
                    edit, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &second, &child);
                if (second)
                    second->Release();
                return hr;
            },
        };
        for (const Call& call : calls) {
            // Set before the caller thread starts; otherwise the call could finish before the
            // program hangs.
            winsim::setProgramHung(program, true);
            // Atomic because it is read while the caller is still running. `hr` can be a plain
            // variable, since it is read only after the join.
            std::atomic<bool> answered{false};
            HRESULT hr = E_FAIL;
            // This thread joins no apartment. It may use the object because the surrounding thread
            // keeps the multithreaded apartment alive, as in the apartment test.
            std::thread caller([&] {
                hr = call();
                answered = true;
            });
            // Gives a call that does not wait the time to return and be noticed. A slow machine
            // cannot make the check fail, because a blocked call never sets the flag.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(answered);
            // Has to come before the join: the caller only returns once the program answers, so
            // the reverse order would wait forever.
            winsim::setProgramHung(program, false);
            caller.join();
            EXPECT_EQ(hr, S_OK);
        }
        accessible->Release();
        CoUninitialize();
    });
}

// Follows the live BSTR count through allocation and release. No apartment is needed for this, so
// it runs directly on the test's thread.
TEST_F(AccessibilityTest, StringsAndVariants)
{
    BSTR text = SysAllocString(L"héllo");
    // The length counts UTF-16 units, not bytes: "é" is one unit, which makes 5.
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(winsim::liveBstrs(), 1u);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The variant now owns the string. VariantClear frees it, so `text` must not be passed to
    // SysFreeString as well.
    v.bstrVal = text;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(winsim::liveBstrs(), 0u);
    // The explicit length keeps the zero in the middle. SysAllocString would stop there and give a
    // length of 1 instead of 3.
    BSTR withZero = SysAllocStringLen(L"a\0b", 3);
    EXPECT_EQ(SysStringLen(withZero), 3u);
    SysFreeString(withZero);
    // Freeing null is allowed and does nothing; `take` relies on this for missing strings.
    SysFreeString(nullptr);
}

} // namespace
