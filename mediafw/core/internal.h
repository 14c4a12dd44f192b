// mediafw core: the shared base of the layer's objects, for the framework
// filters in core/ and the device backends (virtual/, later v4l2/).
//
//  - LiveCount<T>: counts live instances by class name (liveObjects()).
//  - ComBase + ComObject<Final, Interfaces...>: an atomic reference count,
//    Release deleting at 0 through the virtual destructor (so through the
//    final class), QueryInterface through one virtual getInterface(iid).
//  - BaseFilter, BasePin, OutputPin, InputPin: IBaseFilter and IPin with
//    media-type agreement on connection and a push path
//    OutputPin::deliver(sample) -> InputPin::receive(sample).
//  - MediaSample + SamplePool: IMediaSample with reused buffers.
//  - Faults: op name -> HRESULT tables (global and per device).
//  - Trace recording, the class registry behind CoCreateInstance,
//    media-type helpers and a StreamThread for sources.
#ifndef MEDIAFW_CORE_INTERNAL_H
#define MEDIAFW_CORE_INTERNAL_H

#include <mediafw/dshow.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace mediafw {

// ---------------------------------------------------------------- live counts
void liveAdd(const char* className);
void liveRemove(const char* className);
void countOverRelease();

// CRTP: every final class of the layer inherits LiveCount<Itself> and
// declares `static constexpr const char* kLiveName = "ClassName";`.
template <class Derived>
struct LiveCount {
  LiveCount() { liveAdd(Derived::kLiveName); }
  LiveCount(const LiveCount&) { liveAdd(Derived::kLiveName); }
  LiveCount& operator=(const LiveCount&) = default;
  ~LiveCount() { liveRemove(Derived::kLiveName); }
};

// ---------------------------------------------------------------- COM objects
// The reference count and QueryInterface logic shared by every object. A new
// object starts with one reference (the creator's).
class ComBase {
 public:
  ComBase() = default;
  ComBase(const ComBase&) = delete;
  ComBase& operator=(const ComBase&) = delete;

  ULONG addRefImpl() { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG releaseImpl();
  // Calls getInterface; AddRefs and stores the pointer on success,
  // E_NOINTERFACE with *ppv null otherwise, E_POINTER for a null ppv.
  HRESULT queryImpl(REFIID iid, void** ppv);
  long refCount() const { return refs_.load(std::memory_order_acquire); }

 protected:
  virtual ~ComBase() = default;
  // The interface pointer for iid (as static_cast<I*>(this)), or null.
  // Overrides call their base's getInterface for what they do not add.
  virtual void* getInterface(REFIID iid) = 0;

 private:
  std::atomic<long> refs_{1};
};

// Implements IUnknown's three methods of every interface base of a class on
// top of ComBase. Put it in the public part of any class that (re)declares
// interfaces, e.g. a capture filter deriving BaseFilter + IAMVideoProcAmp.
#define MEDIAFW_IUNKNOWN_IMPL                                                                           \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override { return queryImpl(iid, ppv); } \
  ULONG STDMETHODCALLTYPE AddRef() override { return addRefImpl(); }                                    \
  ULONG STDMETHODCALLTYPE Release() override { return releaseImpl(); }

// A plain COM object: class X final : public ComObject<X, IFoo, IBar> {...};
// the default getInterface answers IUnknown (as the first interface) and
// every listed interface by its IID, found with iidOf((I*)nullptr).
inline const IID& iidOf(IUnknown*) { return IID_IUnknown; }
inline const IID& iidOf(ICreateDevEnum*) { return IID_ICreateDevEnum; }
inline const IID& iidOf(IEnumMoniker*) { return IID_IEnumMoniker; }
inline const IID& iidOf(IMoniker*) { return IID_IMoniker; }
inline const IID& iidOf(IPropertyBag*) { return IID_IPropertyBag; }
inline const IID& iidOf(IPersist*) { return IID_IPersist; }
inline const IID& iidOf(IMediaFilter*) { return IID_IMediaFilter; }
inline const IID& iidOf(IBaseFilter*) { return IID_IBaseFilter; }
inline const IID& iidOf(IPin*) { return IID_IPin; }
inline const IID& iidOf(IEnumPins*) { return IID_IEnumPins; }
inline const IID& iidOf(IEnumFilters*) { return IID_IEnumFilters; }
inline const IID& iidOf(IEnumMediaTypes*) { return IID_IEnumMediaTypes; }
inline const IID& iidOf(IFilterGraph*) { return IID_IFilterGraph; }
inline const IID& iidOf(IGraphBuilder*) { return IID_IGraphBuilder; }
inline const IID& iidOf(IMediaControl*) { return IID_IMediaControl; }
inline const IID& iidOf(ICaptureGraphBuilder2*) { return IID_ICaptureGraphBuilder2; }
inline const IID& iidOf(IAMStreamConfig*) { return IID_IAMStreamConfig; }
inline const IID& iidOf(IAMCrossbar*) { return IID_IAMCrossbar; }
inline const IID& iidOf(IMediaSample*) { return IID_IMediaSample; }
inline const IID& iidOf(ISampleGrabber*) { return IID_ISampleGrabber; }
inline const IID& iidOf(ISampleGrabberCB*) { return IID_ISampleGrabberCB; }
inline const IID& iidOf(ISpecifyPropertyPages*) { return IID_ISpecifyPropertyPages; }
inline const IID& iidOf(IAMVideoProcAmp*) { return IID_IAMVideoProcAmp; }

template <class Final, class... Interfaces>
class ComObject : public ComBase, public Interfaces..., public LiveCount<Final> {
 public:
  MEDIAFW_IUNKNOWN_IMPL

 protected:
  void* getInterface(REFIID iid) override {
    void* found = nullptr;
    using First = typename std::tuple_element<0, std::tuple<Interfaces...>>::type;
    if (iid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<First*>(this));
    ((found == nullptr && iid == iidOf(static_cast<Interfaces*>(nullptr)) ? (found = static_cast<Interfaces*>(this)) : nullptr), ...);
    return found;
  }
};

// A counted reference holder (AddRef on copy, Release on reset).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// The position logic every enumerator shares, over a snapshot of Stored
// values: Next hands out up to count items made by Final::handOut (S_FALSE
// when fewer than asked were left), Skip, Reset, and Clone at the same
// position.
template <class Final, class IEnum, class Out, class Stored>
class SequenceEnumerator : public ComObject<Final, IEnum> {
 public:
  SequenceEnumerator(std::vector<Stored> items, size_t pos) : items_(std::move(items)), pos_(pos) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Out** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG got = 0;
    while (got < count && pos_ < items_.size()) out[got++] = Final::handOut(items_[pos_++]);
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    size_t left = items_.size() - pos_;
    if (count > left) {
      pos_ = items_.size();
      return S_FALSE;
    }
    pos_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    *out = new Final(items_, pos_);
    return S_OK;
  }

 protected:
  std::vector<Stored> items_;
  size_t pos_;
};

// An enumerator over a snapshot of counted items (pins, filters, monikers):
//   class PinEnum final : public ListEnumerator<PinEnum, IEnumPins, IPin> {
//    public:
//     static constexpr const char* kLiveName = "EnumPins";
//     using ListEnumerator::ListEnumerator;
//   };
// The constructor adds a reference on every item; Next hands out counted
// references.
template <class Final, class IEnum, class Item>
class ListEnumerator : public SequenceEnumerator<Final, IEnum, Item, Item*> {
  using Base = SequenceEnumerator<Final, IEnum, Item, Item*>;

 public:
  explicit ListEnumerator(const std::vector<Item*>& items, size_t pos = 0) : Base(items, pos) {
    for (Item* i : this->items_)
      if (i) i->AddRef();
  }
  ~ListEnumerator() override {
    for (Item* i : this->items_)
      if (i) i->Release();
  }
  static Item* handOut(Item* item) {
    item->AddRef();
    return item;
  }
};

// ---------------------------------------------------------------- faults
// A configured fault of one call. active false: no fault. nullOut: return
// S_OK with a null interface pointer (for calls that hand one out).
// Otherwise hr: a failure code means "do nothing, return hr"; a success code
// other than S_OK means "do the work, return hr".
struct Fault {
  bool active = false;
  bool nullOut = false;
  HRESULT hr = S_OK;
  bool fails() const { return active && !nullOut && FAILED(hr); }
  explicit operator bool() const { return active; }
};
using FaultTable = std::map<std::string, Fault>;
using FaultTablePtr = std::shared_ptr<const FaultTable>;

// Parses a fault value of the device file: "0x8004005" style hex (8 digits
// or fewer), or "null". False for anything else.
bool parseFault(const std::string& text, Fault* out);

// The faults that apply everywhere (the device file's top-level "faults").
void setGlobalFaults(FaultTablePtr table);
FaultTablePtr globalFaults();

// Looks op up in the given device tables (any may be null), then in the
// global table. The first match wins.
Fault faultFor(const std::string& op, const std::vector<FaultTablePtr>& deviceTables = {});

class BaseFilter;
// The device tables of every filter in the graph (the device faults that
// apply to the graph's own objects and to any filter in it). Null graph or
// not one of ours: empty.
std::vector<FaultTablePtr> graphFaultTables(IFilterGraph* graph);

// ---------------------------------------------------------------- trace
bool tracing();  // cheap check before formatting a line
void trace(const std::string& line);
// "YUY2", "RGB24", "MJPG", or the GUID in braces when unknown.
std::string subtypeName(const GUID& subtype);
std::string guidString(const GUID& g);  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}

// ---------------------------------------------------------------- class registry
// A factory creates a new object with one reference and returns it as
// IUnknown (or null on failure).
using ClassFactory = std::function<IUnknown*()>;
// name is the fault key suffix: CoCreateInstance:<name>.
void registerClass(const CLSID& clsid, const char* name, ClassFactory factory);
// Registers the core classes and calls the backends' registration functions
// once; CoCreateInstance calls it, so nothing depends on static initialisers.
void ensureRegistered();
// Defined by the virtual backend (mediafw/virtual/, declared again in
// virtual/backend.h): registers its classes (CLSID_SystemDeviceEnum, ...).
// ensureRegistered calls it once, through core/backends.cpp.
void registerVirtualBackend();

// The registered name of a class ("SampleGrabber"), empty when unknown.
std::string className(const CLSID& clsid);

// ---------------------------------------------------------------- media types
// All blocks in task memory, as the framework hands them out.
AM_MEDIA_TYPE* createMediaType(const AM_MEDIA_TYPE& src);  // deep copy in task memory
void deleteMediaType(AM_MEDIA_TYPE* mt);                   // format, pUnk, struct
HRESULT copyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src);  // deep copy (format in task memory)
void freeMediaType(AM_MEDIA_TYPE& mt);                                // frees format + pUnk, keeps struct
// A video type with a VIDEOINFOHEADER for subtype at w x h (sizes from
// convert.h), fps 0 -> AvgTimePerFrame 0. Free with freeMediaType.
AM_MEDIA_TYPE makeVideoType(const GUID& subtype, int width, int height, double fps = 0);
// The VIDEOINFOHEADER of a type, or null when it has none.
const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& mt);

// An owning AM_MEDIA_TYPE value (format block freed on destruction).
class MediaType {
 public:
  MediaType() { std::memset(&mt_, 0, sizeof mt_); }
  explicit MediaType(const AM_MEDIA_TYPE& src) : MediaType() { copyMediaType(&mt_, src); }
  MediaType(const MediaType& o) : MediaType(o.mt_) {}
  MediaType& operator=(const MediaType& o) {
    if (this != &o) {
      freeMediaType(mt_);
      copyMediaType(&mt_, o.mt_);
    }
    return *this;
  }
  // Takes over the format block of a value built by makeVideoType.
  static MediaType adopt(const AM_MEDIA_TYPE& owned) {
    MediaType m;
    m.mt_ = owned;
    return m;
  }
  ~MediaType() { freeMediaType(mt_); }
  const AM_MEDIA_TYPE& get() const { return mt_; }
  AM_MEDIA_TYPE& get() { return mt_; }
  const AM_MEDIA_TYPE* operator->() const { return &mt_; }
  int width() const;   // from the VIDEOINFOHEADER, 0 without
  int height() const;  // biHeight as given (may be negative)

 private:
  AM_MEDIA_TYPE mt_;
};

// ---------------------------------------------------------------- samples
// A sample with its own buffer. The buffer grows with ensureCapacity and is
// kept for reuse; SamplePool hands out samples nobody else holds.
class MediaSample final : public ComObject<MediaSample, IMediaSample> {
 public:
  static constexpr const char* kLiveName = "MediaSample";
  explicit MediaSample(LONG capacity = 0);

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;

  void ensureCapacity(LONG bytes);  // keeps the buffer when big enough
  BYTE* data() { return buffer_.data(); }
  void setTime(REFERENCE_TIME start, REFERENCE_TIME end) {
    start_ = start;
    end_ = end;
    hasTime_ = true;
  }

 private:
  std::vector<BYTE> buffer_;
  LONG actual_ = 0;
  REFERENCE_TIME start_ = 0, end_ = 0;
  bool hasTime_ = false;
};

// A small set of reusable samples. get() returns a sample (one reference
// for the caller) that no one but the pool holds, with at least bytes of
// capacity and its actual length set to bytes; it allocates a new sample
// only when all are in use. Thread-safe.
class SamplePool {
 public:
  SamplePool() = default;
  SamplePool(const SamplePool&) = delete;
  SamplePool& operator=(const SamplePool&) = delete;
  ~SamplePool();
  MediaSample* get(LONG bytes);

 private:
  std::mutex mutex_;
  std::vector<MediaSample*> samples_;
};

// ---------------------------------------------------------------- pins and filters
class BaseFilter;

// IPin common part. A pin's reference count is its filter's (AddRef/Release
// forward to the filter), so a pin lives exactly as long as its filter.
class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, const std::u16string& name, PIN_DIRECTION dir);
  virtual ~BasePin();
  BasePin(const BasePin&) = delete;
  BasePin& operator=(const BasePin&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

  BaseFilter* filter() const { return filter_; }
  const std::u16string& name() const { return name_; }
  PIN_DIRECTION direction() const { return dir_; }
  bool isConnected() const;
  // The peer pin (no reference added), null when not connected.
  BasePin* peer() const;
  IPin* peerPin() const;
  MediaType connectionType() const;

  // ---- hooks ----
  // The types the pin offers, in preference order (output pins offer them
  // to the peer; input pins may offer none).
  virtual std::vector<MediaType> mediaTypes() const { return {}; }
  // S_OK when the pin accepts the type for a connection, else an error.
  virtual HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) const = 0;
  // Called once the connection is made / after it was broken.
  virtual void onConnected(const AM_MEDIA_TYPE&) {}
  virtual void onDisconnected() {}
  // Extra interfaces (IAMStreamConfig, ...); IUnknown and IPin are handled.
  virtual void* getInterface(REFIID) { return nullptr; }

 protected:
  friend class OutputPin;
  friend class InputPin;
  // Sets/clears the connection without asking the peer (both ends are set
  // by the connecting output pin).
  void setConnection(IPin* peer, const AM_MEDIA_TYPE* mt);
  void clearConnection();

  BaseFilter* filter_;
  std::u16string name_;
  PIN_DIRECTION dir_;
  mutable std::mutex mutex_;
  IPin* peer_ = nullptr;  // counted
  MediaType mt_;
};

class InputPin;

class OutputPin : public BasePin {
 public:
  OutputPin(BaseFilter* filter, const std::u16string& name, const GUID& category = GUID{});

  // Tries pmt alone when it is complete (major type, subtype and format
  // type set), else each of mediaTypes() and then the receiver's types that
  // match the partial pmt, until the receiver accepts one. Errors:
  // VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, VFW_E_TYPE_NOT_ACCEPTED (the
  // complete type was refused), VFW_E_NO_ACCEPTABLE_TYPES (no type agreed).
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;

  // PIN_CATEGORY_CAPTURE / PIN_CATEGORY_PREVIEW / all zero.
  const GUID& category() const { return category_; }

  // Pushes a sample to the connected input pin (on the caller's thread).
  // S_FALSE when not connected or the peer is not one of ours; the peer's
  // receive result otherwise.
  HRESULT deliver(IMediaSample* sample);
  HRESULT STDMETHODCALLTYPE Disconnect() override;

 private:
  GUID category_;
  InputPin* peerInput_ = nullptr;  // the peer when it is one of ours
};

class InputPin : public BasePin {
 public:
  InputPin(BaseFilter* filter, const std::u16string& name);

  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;

  // A sample pushed by the upstream pin, on the streaming thread.
  virtual HRESULT receive(IMediaSample* sample) = 0;
};

// IBaseFilter common part. Subclasses create their pins in the constructor
// (addPin) and implement getClassId; sources override startStreaming /
// stopStreaming. A final subclass also inherits LiveCount<Itself>.
class BaseFilter : public ComBase, public IBaseFilter {
 public:
  explicit BaseFilter(const std::u16string& defaultName);
  ~BaseFilter() override;

  MEDIAFW_IUNKNOWN_IMPL

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

  FILTER_STATE state() const { return state_.load(); }
  bool streaming() const { return state_.load() != State_Stopped; }
  // The graph the filter is in (not counted, as in the framework), or null.
  IFilterGraph* graph() const;
  std::u16string filterName() const;
  const std::vector<std::unique_ptr<BasePin>>& pins() const { return pins_; }
  OutputPin* outputPin(const GUID& category) const;  // first output of that category
  InputPin* firstInput() const;
  OutputPin* firstOutput() const;

  // ---- hooks ----
  virtual CLSID classId() const = 0;
  // Stopped -> Paused: allocate, start the streaming thread (sources).
  virtual HRESULT startStreaming() { return S_OK; }
  // Paused -> Running / Running -> Paused (sources usually deliver only while running).
  virtual void onRun() {}
  virtual void onPause() {}
  // -> Stopped: stop and join the streaming thread. Must not return while a
  // delivery of this filter is under way.
  virtual void stopStreaming() {}
  // The device faults table (null for framework filters).
  virtual FaultTablePtr faults() const { return nullptr; }
  // The faults for op on this filter's objects: its own table, then the
  // tables of the other filters of its graph, then the global table.
  Fault faultFor(const std::string& op) const;
  // Asked by the capture graph builder when it searches upstream: a capture
  // filter of an analog card adds its crossbar filter to graph and connects
  // it to its analog input here (once). S_OK when nothing to do.
  virtual HRESULT addUpstream(IGraphBuilder* graph) {
    (void)graph;
    return S_OK;
  }

 protected:
  void* getInterface(REFIID iid) override;  // IUnknown, IPersist, IMediaFilter, IBaseFilter
  template <class P, class... A>
  P* addPin(A&&... args) {
    auto pin = std::make_unique<P>(this, std::forward<A>(args)...);
    P* raw = pin.get();
    pins_.push_back(std::move(pin));
    return raw;
  }

  // Guards state changes (Stop/Pause/Run); held across start/stopStreaming.
  std::recursive_mutex stateMutex_;

 private:
  std::vector<std::unique_ptr<BasePin>> pins_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  mutable std::mutex infoMutex_;
  std::u16string name_;
  IFilterGraph* graph_ = nullptr;
};

// ---------------------------------------------------------------- streaming
// One streaming thread of a source: calls produce() about fps times a
// second (first call right away) until stop(). fps <= 0: the thread runs
// but never calls produce. stop() wakes and joins it; safe when not running;
// never call it from produce().
class StreamThread {
 public:
  StreamThread() = default;
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;
  ~StreamThread() { stop(); }

  void start(double fps, std::function<void()> produce);
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// ---------------------------------------------------------------- strings
std::u16string toU16(const std::string& utf8);
std::string toUtf8(const std::u16string& s);
std::u16string fromWide(LPCWSTR s);  // null -> empty
void copyName(WCHAR* dst, size_t capacity, const std::u16string& src);  // truncates, NUL-terminates

}  // namespace mediafw

#endif
