// mediafw core: identifiers, the COM runtime (apartments, class registry,
// task memory, BSTR, VARIANT), live-object counts, the call trace and the
// fault tables.
#include "core/internal.h"

#include <mediafw/testing.h>

#include "core/convert.h"

#include <cstdio>
#include <cstdlib>
#include <new>

// ---------------------------------------------------------------- identifiers
#define MF_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
// Media subtypes named by a FOURCC: XXXXXXXX-0000-0010-8000-00AA00389B71.
#define MF_FOURCC(name, a, b, c, d)                                                                        \
  const GUID name = {static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) |                         \
                         (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24),             \
                     0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}

// A namespace-scope const has internal linkage unless an earlier declaration says extern, so an
// identifier added to this list also needs an extern declaration in a header before other sources
// can link to it.
MF_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MF_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
MF_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
        0x86);
MF_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
MF_GUID(CLSID_SampleGrabber, 0xC1F400A0, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
MF_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
MF_GUID(CLSID_SmartTee, 0xCC58E280, 0x8AA1, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
MF_GUID(CLSID_Colour, 0x1643E180, 0x90F5, 0x11CE, 0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
MF_GUID(CLSID_MjpegDec, 0x301056D0, 0x6DFF, 0x11D2, 0x9E, 0xEB, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
// The layer's own classes (no framework counterpart with a fixed value).
MF_GUID(CLSID_VideoCaptureFilter, 0x6D656469, 0x6166, 0x7700, 0x81, 0x01, 0x6C, 0x75, 0x6D, 0x61, 0x67, 0x01);
// Differs from the capture filter's id in the last byte alone, so both stay distinct only while a
// comparison covers the whole of Data4.
MF_GUID(CLSID_CrossbarFilter, 0x6D656469, 0x6166, 0x7700, 0x81, 0x01, 0x6C, 0x75, 0x6D, 0x61, 0x67, 0x02);

MF_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
MF_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MF_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MF_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
MF_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
MF_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MF_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MF_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
MF_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D);
MF_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
MF_GUID(IID_IAMCrossbar, 0xC6E13380, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
MF_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
MF_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(IID_ISampleGrabber, 0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F);
MF_GUID(IID_ISampleGrabberCB, 0x0579154A, 0x2B53, 0x4994, 0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85);
MF_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

// The four characters fill Data1 from the low byte up: 'v','i','d','s' (76 69 64 73) gives
// 0x73646976.
MF_FOURCC(MEDIATYPE_Video, 'v', 'i', 'd', 's');
MF_FOURCC(MEDIATYPE_Interleaved, 'i', 'a', 'v', 's');
MF_FOURCC(MEDIATYPE_Audio, 'a', 'u', 'd', 's');
MF_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
// The three pin categories share everything but the last digit of Data1.
MF_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
MF_GUID(PIN_CATEGORY_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
MF_GUID(PIN_CATEGORY_ANALOGVIDEOIN, 0xFB6C4283, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
MF_GUID(LOOK_UPSTREAM_ONLY, 0xAC798BE0, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
MF_GUID(LOOK_DOWNSTREAM_ONLY, 0xAC798BE1, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
// Data1 of the four RGB subtypes must agree with the kRgb...Data1 constants in convert.cpp, which
// rebuilds these GUIDs when it maps a subtype to a pixel format.
MF_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(MEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MF_FOURCC(MEDIASUBTYPE_YUY2, 'Y', 'U', 'Y', '2');
MF_FOURCC(MEDIASUBTYPE_YVYU, 'Y', 'V', 'Y', 'U');
// YUYV is a separate identifier from YUY2, although convert.cpp reads and writes both with the
// same byte layout; I420 and IYUV form another such pair.
MF_FOURCC(MEDIASUBTYPE_YUYV, 'Y', 'U', 'Y', 'V');
MF_FOURCC(MEDIASUBTYPE_IYUV, 'I', 'Y', 'U', 'V');
MF_FOURCC(MEDIASUBTYPE_UYVY, 'U', 'Y', 'V', 'Y');
MF_FOURCC(MEDIASUBTYPE_YV12, 'Y', 'V', '1', '2');
MF_FOURCC(MEDIASUBTYPE_YVU9, 'Y', 'V', 'U', '9');
MF_FOURCC(MEDIASUBTYPE_Y411, 'Y', '4', '1', '1');
MF_FOURCC(MEDIASUBTYPE_Y41P, 'Y', '4', '1', 'P');
MF_FOURCC(MEDIASUBTYPE_Y211, 'Y', '2', '1', '1');
MF_FOURCC(MEDIASUBTYPE_AYUV, 'A', 'Y', 'U', 'V');
MF_FOURCC(MEDIASUBTYPE_MJPG, 'M', 'J', 'P', 'G');
MF_FOURCC(MEDIASUBTYPE_NV12, 'N', 'V', '1', '2');
MF_FOURCC(MEDIASUBTYPE_I420, 'I', '4', '2', '0');

namespace mediafw {

// ---------------------------------------------------------------- live counts
namespace {
// The mutex guards the map. The over-release counter is atomic, so countOverRelease() can bump it
// without the lock and liveRemove() can bump it while holding it.
struct LiveTable {
  std::mutex mutex;
  std::map<std::string, long> counts;
  std::atomic<long> overReleases{0};
};
// The table is built on the first call, so objects created by static constructors in other sources
// can be counted too.
LiveTable& live() {
  static LiveTable* table = new LiveTable;  // never destroyed: objects may die in static destructors
  return *table;
}
}  // namespace

// The key is the text of the name, not its address, so equal names from different places share one
// count. A name seen for the first time starts from 0.
void liveAdd(const char* className) {
  LiveTable& t = live();
  std::lock_guard<std::mutex> lock(t.mutex);
  ++t.counts[className];
}

// Must get the same text as the matching liveAdd(). A name with nothing left to remove is counted
// as an over-release and the map stays as it was.
void liveRemove(const char* className) {
  LiveTable& t = live();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.counts.find(className);
  if (it == t.counts.end() || it->second <= 0) {
    t.overReleases.fetch_add(1);
    return;
  }
  // Dropping the entry at zero keeps only classes with live objects in the map: 2 becomes 1 and
  // stays, 1 becomes 0 and goes. An empty map therefore means nothing is alive.
  if (--it->second == 0) t.counts.erase(it);
}

void countOverRelease() { live().overReleases.fetch_add(1); }

// Hands out a copy made under the lock, so the caller can walk it while other threads go on
// creating and destroying objects.
std::map<std::string, long> liveObjects() {
  LiveTable& t = live();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.counts;
}

// Sums a snapshot rather than the table itself, so the lock is already free during the loop; the
// total also includes task memory blocks and BSTRs.
long liveObjectCount() {
  long sum = 0;
  for (const auto& kv : liveObjects()) sum += kv.second;
  return sum;
}

long overReleases() { return live().overReleases.load(); }

// ---------------------------------------------------------------- COM objects
ULONG ComBase::releaseImpl() {
  // A relaxed read is enough for this first guess, because the exchange below succeeds only if the
  // count still has this value.
  long before = refs_.load(std::memory_order_relaxed);
  // An object whose count is already 0 is being destroyed (or is gone):
  // detectable only while it still exists, as inside its own destructor.
  do {
    if (before <= 0) {
      countOverRelease();
      return 0;
    }
  } while (!refs_.compare_exchange_weak(before, before - 1, std::memory_order_acq_rel));
  // The thread that moved the count from 1 to 0 is the one that deletes; no member may be touched
  // after this.
  if (before == 1) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(before - 1);
}

// getInterface() supplies the pointer without a reference, and the reference is added here once
// the lookup has succeeded. A failed query leaves the count alone and stores null in the output.
HRESULT ComBase::queryImpl(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = getInterface(iid);
  if (!p) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  addRefImpl();
  *ppv = p;
  return S_OK;
}

// ---------------------------------------------------------------- trace
namespace {
// The mutex guards the lines; the flag is atomic so that tracing() and the early exit in trace()
// can read it without locking.
struct TraceLog {
  std::mutex mutex;
  std::atomic<bool> on{false};
  std::vector<std::string> lines;
};
TraceLog& traceLog() {
  static TraceLog* log = new TraceLog;
  return *log;
}
}  // namespace

// Lets a caller skip building the text of a line while tracing is off, as CoCreateInstance does.
bool tracing() { return traceLog().on.load(std::memory_order_relaxed); }

void trace(const std::string& line) {
  TraceLog& t = traceLog();
  if (!t.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(t.mutex);
  // The flag is tested again under the lock, because traceStop() may have run since the first
  // test; a late line would otherwise land in the log after it was handed over.
  if (t.on.load()) t.lines.push_back(line);
}

// Clearing and switching on happen under one lock, so a new trace holds no line from an earlier
// one. Starting again while tracing is on discards what was collected.
void traceStart() {
  TraceLog& t = traceLog();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.lines.clear();
  t.on = true;
}

// Switches tracing off and moves the lines out by swapping, which leaves the log empty; a second
// call returns an empty list.
std::vector<std::string> traceStop() {
  TraceLog& t = traceLog();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.on = false;
  std::vector<std::string> out;
  out.swap(t.lines);
  return out;
}

// Copies the lines and leaves tracing as it is, unlike traceStop().
std::vector<std::string> traceSnapshot() {
  TraceLog& t = traceLog();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.lines;
}

std::string guidString(const GUID& g) {
  // The text is 38 characters, 32 digits with four dashes and two braces, plus the NUL, so 39 of
  // the 40 bytes are used.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// A subtype found in the format table gives its short name; others fall back to the braced GUID
// text, so the result is never empty for an unknown subtype.
std::string subtypeName(const GUID& subtype) {
  PixelFormat f = formatFromSubtype(subtype);
  if (f != PixelFormat::Unknown) return formatName(f);
  return guidString(subtype);
}

// ---------------------------------------------------------------- faults
namespace {
// The mutex protects the handle to the table, not the entries inside it.
struct GlobalFaults {
  std::mutex mutex;
  FaultTablePtr table;
};
GlobalFaults& globalFaultStore() {
  static GlobalFaults* g = new GlobalFaults;
  return *g;
}
}  // namespace

// Accepts "null", or 0x followed by one to eight hex digits. On a false return *out is untouched;
// out may be null when the caller just wants the text checked.
bool parseFault(const std::string& text, Fault* out) {
  Fault f;
  f.active = true;
  if (text == "null") {
    f.nullOut = true;
    f.hr = S_OK;
  } else {
    // Three to ten characters means the prefix plus one to eight digits, which is as much as 32
    // bits can hold.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      char c = text[i];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
      // Each digit pushes the earlier ones up four bits: "0x1F" gives 1, then 1 * 16 + 15 = 31.
      v = (v << 4) | d;
    }
    // The cast keeps the bit pattern, so a value with the top bit set, such as "0x80004005",
    // becomes a negative HRESULT and counts as a failure.
    f.hr = static_cast<HRESULT>(v);
  }
  if (out) *out = f;
  return true;
}

// Replaces the whole table; entries of the previous one are not merged in.
void setGlobalFaults(FaultTablePtr table) {
  GlobalFaults& g = globalFaultStore();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.table = std::move(table);
}

// Returns a handle of its own, so the lookup in faultFor() runs after the lock is released.
FaultTablePtr globalFaults() {
  GlobalFaults& g = globalFaultStore();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.table;
}

// Device tables are searched in the order given and the global one last, so the first active entry
// wins. An inactive entry doesn't end the search: the next table may still supply a fault for the
// same operation.
Fault faultFor(const std::string& op, const std::vector<FaultTablePtr>& deviceTables) {
  for (const auto& t : deviceTables) {
    if (!t) continue;
    auto it = t->find(op);
    if (it != t->end() && it->second.active) return it->second;
  }
  FaultTablePtr g = globalFaults();
  if (g) {
    auto it = g->find(op);
    if (it != g->end() && it->second.active) return it->second;
  }
  return Fault{};
}

// ---------------------------------------------------------------- class registry
namespace {
// The name is used in trace lines and in fault keys as well as for display, so changing it changes
// which faults match.
struct ClassEntry {
  CLSID clsid;
  std::string name;
  ClassFactory factory;
};
// A plain list searched from the front; registerClass() keeps at most one entry for each class id.
struct Registry {
  std::mutex mutex;
  std::vector<ClassEntry> classes;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

void registerClass(const CLSID& clsid, const char* name, ClassFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& e : r.classes) {
    // Registering an id again replaces its name and factory in place, so the last registration
    // wins.
    if (e.clsid == clsid) {
      e.name = name;
      e.factory = std::move(factory);
      return;
    }
  }
  r.classes.push_back(ClassEntry{clsid, name, std::move(factory)});
}

void registerCoreClasses();  // filters.cpp
void registerBackends();     // backends.cpp

// Runs both registrations once per process, with other threads waiting until they are done. The
// functions called here must not reach ensureRegistered() again, as className() and
// CoCreateInstance do, because entering the same once_flag from inside its own call deadlocks.
void ensureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerCoreClasses();
    registerBackends();
  });
}

// The registered name of a class ("SampleGrabber"), empty when unknown.
std::string className(const CLSID& clsid) {
  ensureRegistered();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& e : r.classes)
    if (e.clsid == clsid) return e.name;
  return {};
}

// ---------------------------------------------------------------- strings
std::u16string toU16(const std::string& s) {
  // The lead byte gives the sequence length and the top bits of the code point, and each following
  // byte adds six bits. For C3 A9, 0x03 shifted by six plus 0x29 is 0xE9.
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A byte that can't start a sequence becomes one replacement character, and decoding goes on
      // with the next byte.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the string yields a single replacement character and ends
    // the conversion, which also keeps the loop below inside the string.
    if (i + len > s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool bad = false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) bad = true;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (bad) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so the byte that broke the sequence is looked at again: C3
      // 41 gives a replacement character and then 'A'.
      ++i;
      continue;
    }
    i += len;
    // Code points above the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
    // whose upper ten bits give D83D and lower ten DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // The reverse of the split in toU16(): D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The extra increment skips the second half of the pair.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string fromWide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Capacity counts characters including the NUL: with room for 4, a 6-character name is cut to 3.
// Zero is refused first, since capacity - 1 would wrap around.
void copyName(WCHAR* dst, size_t capacity, const std::u16string& src) {
  if (!dst || capacity == 0) return;
  size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
}

}  // namespace mediafw

using namespace mediafw;

// ---------------------------------------------------------------- apartments
namespace {
struct Apartment {
  int model = -1;  // -1 none, else COINIT_*
  long count = 0;
};
// Every thread has its own model and count, so entering an apartment on one thread has no effect
// on another.
thread_local Apartment tlsApartment;
}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  int model = (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  Apartment& a = tlsApartment;
  if (a.count > 0) {
    // A thread keeps its first model until its count is back to 0; asking for the other one fails
    // and adds nothing to the count.
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    // S_FALSE is a success and has been counted, so it needs its own CoUninitialize() just as S_OK
    // does.
    return S_FALSE;
  }
  a.model = model;
  a.count = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  Apartment& a = tlsApartment;
  if (a.count <= 0) return;  // unbalanced: nothing to leave
  // Forgetting the model with the last leave lets the thread enter again with a different one.
  if (--a.count == 0) a.model = -1;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ensureRegistered();
  // Factory and name are copied out so that the registry lock is free before the factory runs; the
  // mutex isn't recursive, so a factory that touched the registry would otherwise hang.
  ClassFactory factory;
  std::string name;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& e : r.classes) {
      if (e.clsid == rclsid) {
        factory = e.factory;
        name = e.name;
        break;
      }
    }
  }
  // Traced before any check of the class, so failed attempts show up too, with the GUID in place
  // of a missing name.
  if (tracing()) trace("CoCreateInstance(" + (name.empty() ? guidString(rclsid) : name) + ")");
  if (!factory) return REGDB_E_CLASSNOTREG;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // The key joins the call and the registered name, as in "CoCreateInstance:SampleGrabber".
  Fault f = faultFor("CoCreateInstance:" + name);
  // Reports success with no object: *ppv is still the null stored at the start.
  if (f.nullOut) return S_OK;
  if (f.fails()) return f.hr;
  IUnknown* obj = factory();
  if (!obj) return E_OUTOFMEMORY;
  HRESULT hr = obj->QueryInterface(riid, ppv);
  // Drops the reference that came from the factory. After a successful query the caller's own
  // reference keeps the object alive; after a failed one this call lets it go.
  obj->Release();
  if (FAILED(hr)) return hr;
  // An active fault that is not a failure code lets the object be created and just changes the
  // success code returned with it.
  return f.active ? f.hr : S_OK;
}

// ---------------------------------------------------------------- task memory
namespace {
constexpr uint64_t kTaskMagic = 0x4D465441534B4D45ull;  // live block
constexpr uint64_t kTaskDead = 0x4D46444541444D45ull;   // freed block
// The 16-byte alignment makes the header exactly 16 bytes, so the memory after it is aligned as
// well as the block from malloc.
struct alignas(16) TaskHeader {
  uint64_t magic;
  uint64_t size;
};
}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // A request for zero bytes still reserves one, so it returns a real pointer that has to be
  // freed.
  void* raw = std::malloc(sizeof(TaskHeader) + (cb ? cb : 1));
  if (!raw) return nullptr;
  auto* h = static_cast<TaskHeader*>(raw);
  h->magic = kTaskMagic;
  h->size = cb;
  liveAdd("CoTaskMem");
  // The caller gets the address just past the header, and CoTaskMemFree() steps back by the same
  // amount.
  return h + 1;
}

// Takes null, or a pointer from CoTaskMemAlloc(), because the header in front of it is read.
void CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  auto* h = static_cast<TaskHeader*>(pv) - 1;
  // Without the live marker the block is left alone and the call is counted as an over-release.
  if (h->magic != kTaskMagic) {
    countOverRelease();
    return;
  }
  h->magic = kTaskDead;
  liveRemove("CoTaskMem");
  std::free(h);
}

// ---------------------------------------------------------------- BSTR, VARIANT
// A BSTR points just past a 32-bit byte length and ends with a NUL, as on
// Windows; the block also carries a marker so a double free is detected.
namespace {
// The byte count comes second so that it lies directly in front of the text, where a BSTR's length
// belongs.
struct alignas(8) BstrHeader {
  uint32_t magic;
  uint32_t bytes;
};
constexpr uint32_t kBstrMagic = 0x42535452u;
}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t n = 0;
  while (psz[n]) ++n;
  void* raw = std::malloc(sizeof(BstrHeader) + (n + 1) * sizeof(OLECHAR));
  if (!raw) return nullptr;
  auto* h = static_cast<BstrHeader*>(raw);
  h->magic = kBstrMagic;
  // The stored length is in bytes and leaves out the NUL: with two-byte characters, "abc" stores 6
  // although 8 bytes are copied.
  h->bytes = static_cast<uint32_t>(n * sizeof(OLECHAR));
  auto* s = reinterpret_cast<OLECHAR*>(h + 1);
  std::memcpy(s, psz, (n + 1) * sizeof(OLECHAR));
  liveAdd("BSTR");
  return s;
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  auto* h = reinterpret_cast<BstrHeader*>(bstr) - 1;
  if (h->magic != kBstrMagic) {
    countOverRelease();
    return;
  }
  h->magic = 0;
  liveRemove("BSTR");
  std::free(h);
}

// Reads the stored length instead of scanning, so 6 bytes of two-byte characters give 3. Null
// counts as an empty string.
UINT SysStringLen(BSTR bstr) {
  if (!bstr) return 0;
  auto* h = reinterpret_cast<BstrHeader*>(bstr) - 1;
  return h->bytes / sizeof(OLECHAR);
}

// Needed before a fresh VARIANT is passed to VariantClear(), which reads vt to decide whether
// there is a string to free.
void VariantInit(VARIANT* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  // A BSTR is the one payload released here; for other types the bits are simply zeroed below.
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  // With the type and pointer wiped, clearing the same VARIANT twice does not free the string
  // twice.
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
  return S_OK;
}
