// The COM runtime subset: apartments, the class registry behind
// CoCreateInstance, task memory, BSTR and VARIANT, and the handle rules of
// events and critical sections (single-threaded parts).
#include "core/internal.h"
#include "live_check.h"
#include "test_graph_filters.h"

using namespace mediafw_test;

namespace {

// Calls the runtime from one thread and compares results with expected codes, often from a table
// of cases run in a loop. Where lifetime matters, tests read liveObjects, a map of counts by kind
// in which a kind with nothing left alive has no entry, hence the count() checks against 0.
// TearDown clears the global fault table before the base teardown, so a fault set by one test
// can't reach the next.
class Core : public LiveCheck {
 protected:
  void TearDown() override {
    setGlobalFaults(nullptr);
    LiveCheck::TearDown();
  }
};

TEST_F(Core, ApartmentRulesOnOneThread) {
  struct Step {
    enum { Init, Uninit } op;
    DWORD model;
    HRESULT expect;
  };
  // The steps form one sequence, so their order matters. Two MTA calls bring the level to 2 and
  // the refused STA call adds nothing; one Uninit leaves 1, which still refuses STA, and the next
  // reaches 0 and frees the choice of model.
  const Step steps[] = {
      {Step::Init, COINIT_MULTITHREADED, S_OK},
      {Step::Init, COINIT_MULTITHREADED, S_FALSE},
      {Step::Init, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},  // not counted
      {Step::Uninit, 0, S_OK},
      {Step::Init, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},  // still one level of MTA
      {Step::Uninit, 0, S_OK},
      {Step::Init, COINIT_APARTMENTTHREADED, S_OK},  // left: any model again
      {Step::Init, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
      {Step::Uninit, 0, S_OK},
      {Step::Uninit, 0, S_OK},  // unbalanced: harmless
      {Step::Init, COINIT_MULTITHREADED, S_OK},
      {Step::Uninit, 0, S_OK},
  };
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    if (s.op == Step::Init)
      EXPECT_EQ(CoInitializeEx(nullptr, s.model), s.expect);
    else
      CoUninitialize();
  }
}

TEST_F(Core, CoCreateInstanceFindsEveryCoreClass) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
  };
  const Case cases[] = {
      {&CLSID_FilterGraph, &IID_IGraphBuilder},       {&CLSID_FilterGraph, &IID_IMediaControl},
      {&CLSID_CaptureGraphBuilder2, &IID_ICaptureGraphBuilder2},
      {&CLSID_SampleGrabber, &IID_IBaseFilter},       {&CLSID_SampleGrabber, &IID_ISampleGrabber},
      {&CLSID_NullRenderer, &IID_IBaseFilter},        {&CLSID_SmartTee, &IID_IBaseFilter},
      {&CLSID_Colour, &IID_IBaseFilter},              {&CLSID_MjpegDec, &IID_IBaseFilter},
  };
  // No CoInitializeEx on purpose: uninitialised threads may create objects.
  for (const auto& c : cases) {
    SCOPED_TRACE(guidString(*c.clsid));
    IUnknown* p = nullptr;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, reinterpret_cast<void**>(&p)), S_OK);
    ASSERT_NE(p, nullptr);
    IUnknown* again = nullptr;
    EXPECT_EQ(p->QueryInterface(*c.iid, reinterpret_cast<void**>(&again)), S_OK);
    // Asking an object for the interface it was created with must give the same pointer.
    EXPECT_EQ(again, p);
    again->Release();
    // With the second reference gone, a result of 0 shows that CoCreateInstance handed out exactly
    // one.
    EXPECT_EQ(p->Release(), 0u);
  }
  // Starts non-null so that the null check below proves the failing call wrote the out pointer.
  void* p = reinterpret_cast<void*>(1);
  const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // Just a non-null value for the outer argument: it points at p's own storage, not at an object,
  // so the call has to refuse without calling through it.
  auto* outer = reinterpret_cast<IUnknown*>(&p);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_ISampleGrabber, &p),
            E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Core, RegisteredClassesGetTheirOwnFaultKey) {
  const CLSID cls = {0x7E57C1A5, 0, 0, {9, 9, 9, 9, 9, 9, 9, 1}};
  int made = 0;
  // The factory counts its runs in a local of this test, which tells a fault that stops creation
  // from one that merely hides the result.
  registerClass(cls, "TestClass", [&made]() -> IUnknown* {
    ++made;
    return static_cast<IBaseFilter*>(new TestSink);
  });
  struct Case {
    const char* fault;  // for CoCreateInstance:TestClass, or none
    HRESULT expect;
    bool object;
    int made;
  };
  // An error code or "null" must keep the factory from running, so made stays 0, and "null" still
  // reports S_OK. A success code such as 0x00000001 lets the factory run and replaces just the
  // returned code.
  const Case cases[] = {
      {nullptr, S_OK, true, 1},
      {"0x80040154", REGDB_E_CLASSNOTREG, false, 0},
      {"null", S_OK, false, 0},
      {"0x00000001", S_FALSE, true, 1},  // a success code: the object is made
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : "no fault");
    made = 0;
    if (c.fault)
      setFaults({{"CoCreateInstance:TestClass", c.fault}});
    else
      setGlobalFaults(nullptr);
    IBaseFilter* f = nullptr;
    EXPECT_EQ(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
              c.expect);
    EXPECT_EQ(f != nullptr, c.object);
    EXPECT_EQ(made, c.made);
    if (f) f->Release();
  }
  // The factory above refers to the local made, which dies with this test; this one, registered
  // under the same CLSID, captures nothing.
  registerClass(cls, "TestClass", [] { return static_cast<IUnknown*>(nullptr); });
}

TEST_F(Core, ParseFaultValues) {
  struct Case {
    const char* text;
    bool ok;
    bool nullOut;
    HRESULT hr;
  };
  // Accepted text is "null" in lower case, or 0x or 0X followed by one to eight hex digits. "0x1"
  // is short but valid and gives S_FALSE, while the nine digits of "0x123456789" are refused
  // instead of being cut to 32 bits.
  const Case cases[] = {
      {"0x80004005", true, false, MF_HR(0x80004005)}, {"0x1", true, false, S_FALSE},
      {"0X8007000e", true, false, E_OUTOFMEMORY},     {"null", true, true, S_OK},
      {"", false, false, 0},                          {"80004005", false, false, 0},
      {"0x", false, false, 0},                        {"0x123456789", false, false, 0},
      {"0xG0000000", false, false, 0},                {"NULL", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fault f;
    ASSERT_EQ(parseFault(c.text, &f), c.ok);
    if (!c.ok) continue;
    EXPECT_TRUE(f.active);
    EXPECT_EQ(f.nullOut, c.nullOut);
    EXPECT_EQ(f.hr, c.hr);
  }
}

TEST_F(Core, TaskMemoryAndStringsAreCounted) {
  void* block = CoTaskMemAlloc(100);
  ASSERT_NE(block, nullptr);
  // Writes the full size asked for, so the block must really hold 100 bytes.
  std::memset(block, 0xAB, 100);
  EXPECT_EQ(liveObjects()["CoTaskMem"], 1);
  CoTaskMemFree(block);
  // Freeing null must be accepted and leave the count alone.
  CoTaskMemFree(nullptr);
  EXPECT_EQ(liveObjects().count("CoTaskMem"), 0u);

  const char16_t text[] = u"Caf\u00e9 \u0141\u00f3d\u017a";  // code units above 0xFF survive
  BSTR s = SysAllocString(text);
  ASSERT_NE(s, nullptr);
  // The length counts UTF-16 code units without the terminator: 4 + 1 space + 4 = 9.
  EXPECT_EQ(SysStringLen(s), 9u);
  EXPECT_EQ(std::u16string(s), std::u16string(text));
  EXPECT_EQ(liveObjects()["BSTR"], 1);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  // From here the VARIANT owns s. VariantClear frees it, so a SysFreeString on s as well would
  // free it twice.
  v.bstrVal = s;
  EXPECT_EQ(VariantClear(&v), S_OK);  // frees the string
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(liveObjects().count("BSTR"), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST_F(Core, HandlesClosedTwiceAndSectionsDeletedTwiceAreOverReleases) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(liveObjects()["Event"], 1);
  // A zero timeout polls: the event was created unsignalled, so the wait returns at once.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));

  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EXPECT_EQ(liveObjects()["CriticalSection"], 1);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // re-entrant on its owner
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  // One comes from the second CloseHandle and one from the second DeleteCriticalSection. The wait
  // and SetEvent on the closed handle fail without adding to the number.
  expectOverReleases(2);
}

TEST_F(Core, EventsManualAndAutoReset) {
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // starts signalled
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(automatic));
  // INFINITE returns here because the event was signalled just before; a lost signal would hang
  // the test.
  EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait reset it
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST_F(Core, ReferenceCountsAndDeletionAtZero) {
  // A new sample starts with one reference that belongs to its creator, so the first AddRef
  // returns 2.
  auto* sample = new MediaSample(16);
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(liveObjects().count("MediaSample"), 0u);
}

TEST_F(Core, SamplePoolReusesSamplesNobodyHolds) {
  SamplePool pool;
  // get hands the caller a reference; releasing it is what makes the sample free for reuse.
  MediaSample* a = pool.get(100);
  BYTE* bufA = nullptr;
  a->GetPointer(&bufA);
  EXPECT_EQ(a->GetActualDataLength(), 100);
  a->Release();
  MediaSample* b = pool.get(80);  // free again: the same sample and buffer
  BYTE* bufB = nullptr;
  b->GetPointer(&bufB);
  EXPECT_EQ(b, a);
  EXPECT_EQ(bufB, bufA);
  // The reused sample reports the new request, 80, not the 100 it was first made for.
  EXPECT_EQ(b->GetActualDataLength(), 80);
  MediaSample* c = pool.get(80);  // b is still held: a second sample
  EXPECT_NE(c, b);
  EXPECT_EQ(liveObjects()["MediaSample"], 2);
  b->Release();
  c->Release();
}

TEST_F(Core, Utf16ConversionsRoundTrip) {
  // The texts cover UTF-8 sequences of one, two, three and four bytes.
  const std::string texts[] = {"plain", "Caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x93\xB7 cam"};
  for (const auto& t : texts) EXPECT_EQ(toUtf8(toU16(t)), t);
  EXPECT_EQ(toU16("\xF0\x9F\x93\xB7").size(), 2u);  // a surrogate pair
  WCHAR small[4];
  // The size includes the terminator: 4 units hold "abc" and the closing zero.
  copyName(small, 4, u"abcdef");
  EXPECT_EQ(std::u16string(small), u"abc");
}

}  // namespace
