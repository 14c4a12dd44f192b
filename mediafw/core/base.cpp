// mediafw core: media types, samples, pins, the filter base and the
// streaming thread helper.
#include "core/internal.h"

#include "core/convert.h"

#include <chrono>

namespace mediafw {

// ---------------------------------------------------------------- media types
HRESULT copyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src) {
  if (!dst) return E_POINTER;
  *dst = src;
  // The struct copy above also copied src's format pointer. Clearing it here means dst never holds
  // a block that src owns, and a src with a size but no pointer, or the reverse, ends up as an
  // empty format.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src.cbFormat && src.pbFormat) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
    if (!dst->pbFormat) {
      // The pUnk value came with the struct copy and has no reference of its own yet. If it
      // stayed, a later freeMediaType would release a reference that was never taken.
      dst->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
    dst->cbFormat = src.cbFormat;
  }
  // Taken only on the success path; it pairs with the Release in freeMediaType.
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

// Frees what the type owns but not the struct itself. The fields are reset as they are released,
// so a second call on the same type does nothing.
void freeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk) mt.pUnk->Release();
  mt.pUnk = nullptr;
}

AM_MEDIA_TYPE* createMediaType(const AM_MEDIA_TYPE& src) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  // A failed copy leaves neither a format block nor a reference behind, so freeing the bare struct
  // is enough.
  if (FAILED(copyMediaType(mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

void deleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  // The contents go first, because their pointers are stored in the struct that is freed next.
  freeMediaType(*mt);
  CoTaskMemFree(mt);
}

AM_MEDIA_TYPE makeVideoType(const GUID& subtype, int width, int height, double fps) {
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0, sizeof mt);
  PixelFormat fmt = formatFromSubtype(subtype);
  size_t bytes = sampleBytes(fmt, width, height);
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  // MJPG frames differ in length from one to the next, so only the other formats are marked as
  // fixed size.
  mt.bFixedSizeSamples = fmt == PixelFormat::MJPG ? FALSE : TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = static_cast<ULONG>(bytes);
  mt.formattype = FORMAT_VideoInfo;
  mt.cbFormat = sizeof(VIDEOINFOHEADER);
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
  std::memset(vih, 0, sizeof *vih);
  vih->rcSource = RECT{0, 0, width, height};
  vih->rcTarget = RECT{0, 0, width, height};
  // Frame time is in units of 100 ns, rounded to the nearest: 30 fps gives 333333 and 25 fps gives
  // 400000. A rate of zero or less skips the division and leaves both fields at zero.
  if (fps > 0) {
    vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5);
    vih->dwBitRate = static_cast<DWORD>(static_cast<double>(bytes) * 8 * fps);
  }
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = formatBitCount(fmt);
  vih->bmiHeader.biCompression = formatCompression(fmt);
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
  return mt;
}

// The result points into mt's own format block and is valid only while that block lives. A block
// longer than the header is accepted, since extra data may follow it.
const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

int MediaType::width() const {
  const VIDEOINFOHEADER* v = videoInfo(mt_);
  // Zero stands for a type without usable video info, so callers need no separate null check.
  return v ? v->bmiHeader.biWidth : 0;
}

int MediaType::height() const {
  const VIDEOINFOHEADER* v = videoInfo(mt_);
  return v ? v->bmiHeader.biHeight : 0;
}

// ---------------------------------------------------------------- samples
MediaSample::MediaSample(LONG capacity) { ensureCapacity(capacity); }

HRESULT MediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = buffer_.data();
  return S_OK;
}

// This is the capacity of the buffer; the bytes in use are given by GetActualDataLength.
LONG MediaSample::GetSize() { return static_cast<LONG>(buffer_.size()); }

HRESULT MediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  // Without times the two outputs are left untouched, so callers must look at the result before
  // reading them.
  if (!hasTime_) return VFW_E_NOT_FOUND;
  *pTimeStart = start_;
  *pTimeEnd = end_;
  return S_OK;
}

LONG MediaSample::GetActualDataLength() { return actual_; }

HRESULT MediaSample::SetActualDataLength(LONG length) {
  // The length may equal the capacity but not pass it: with a 100-byte buffer, 0 and 100 are
  // accepted and 101 is refused.
  if (length < 0 || length > static_cast<LONG>(buffer_.size())) return E_INVALIDARG;
  actual_ = length;
  return S_OK;
}

void MediaSample::ensureCapacity(LONG bytes) {
  // The buffer only grows. Growing can move it, so a pointer obtained earlier from GetPointer must
  // be fetched again afterwards.
  if (bytes > static_cast<LONG>(buffer_.size())) buffer_.resize(static_cast<size_t>(bytes));
}

SamplePool::~SamplePool() {
  // Only the pool's own reference is dropped here; a sample still held by a consumer stays valid
  // until that consumer releases it.
  for (MediaSample* s : samples_) s->Release();
}

MediaSample* SamplePool::get(LONG bytes) {
  // The lock covers both the count test and the AddRef below. Otherwise two threads could see the
  // same idle sample and both take it.
  std::lock_guard<std::mutex> lock(mutex_);
  MediaSample* found = nullptr;
  for (MediaSample* s : samples_) {
    // A count of 1 means that only the pool still refers to the sample, so its last user has
    // finished with it.
    if (s->refCount() == 1) {
      found = s;
      break;
    }
  }
  if (!found) {
    found = new MediaSample(bytes);
    // The pool gains a sample whenever all the others are in use, and keeps it until the pool is
    // destroyed.
    samples_.push_back(found);
  }
  // A reused sample may be too small. This has to come before setting the length, which is refused
  // when it exceeds the buffer.
  found->ensureCapacity(bytes);
  found->SetActualDataLength(bytes);
  // This reference belongs to the caller. The count goes from 1 to 2, and the caller's Release
  // brings it back to 1, which makes the sample available again.
  found->AddRef();
  return found;
}

// ---------------------------------------------------------------- enumerators
namespace {

class PinEnum final : public ListEnumerator<PinEnum, IEnumPins, IPin> {
 public:
  static constexpr const char* kLiveName = "EnumPins";
  using ListEnumerator::ListEnumerator;
};

class MediaTypeEnum final
    : public SequenceEnumerator<MediaTypeEnum, IEnumMediaTypes, AM_MEDIA_TYPE, MediaType> {
 public:
  static constexpr const char* kLiveName = "EnumMediaTypes";
  using SequenceEnumerator::SequenceEnumerator;
  // Every type handed out is a new copy in task memory, the caller's to free.
  static AM_MEDIA_TYPE* handOut(const MediaType& type) { return createMediaType(type.get()); }
};

// True when every field that pattern sets (non-null GUIDs) equals mt's.
bool matchesPartial(const AM_MEDIA_TYPE& pattern, const AM_MEDIA_TYPE& mt) {
  const GUID zero{};
  // A pattern that sets only the major type matches each type with that major type. Format blocks
  // and sample sizes are not compared.
  if (pattern.majortype != zero && pattern.majortype != mt.majortype) return false;
  if (pattern.subtype != zero && pattern.subtype != mt.subtype) return false;
  if (pattern.formattype != zero && pattern.formattype != mt.formattype) return false;
  return true;
}

bool isComplete(const AM_MEDIA_TYPE& mt) {
  const GUID zero{};
  // Only the three GUIDs count; the format block may still be empty.
  return mt.majortype != zero && mt.subtype != zero && mt.formattype != zero;
}

}  // namespace

// ---------------------------------------------------------------- pins
BasePin::BasePin(BaseFilter* filter, const std::u16string& name, PIN_DIRECTION dir)
    : filter_(filter), name_(name), dir_(dir) {}

// Drops the peer reference if the pin is still connected. Unlike Disconnect, it neither checks the
// filter state nor calls onDisconnected.
BasePin::~BasePin() { clearConnection(); }

HRESULT BasePin::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (iid == IID_IUnknown || iid == IID_IPin)
    p = static_cast<IPin*>(this);
  else
    p = getInterface(iid);
  if (!p) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *ppv = p;
  return S_OK;
}

// A pin has no count of its own. Each reference to it counts on the filter, which owns the pin, so
// holding a pin keeps the whole filter alive.
ULONG BasePin::AddRef() { return filter_->addRefImpl(); }
ULONG BasePin::Release() { return filter_->releaseImpl(); }

bool BasePin::isConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_ != nullptr;
}

IPin* BasePin::peerPin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer carries no added reference, unlike the one from ConnectedTo, so it is good only
  // while the connection lasts.
  return peer_;
}

// Null both when unconnected and when the other pin is not built on BasePin.
BasePin* BasePin::peer() const { return dynamic_cast<BasePin*>(peerPin()); }

MediaType BasePin::connectionType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mt_;
}

// Expects mutex_ to be held and the pin to be unconnected, since a previous peer_ would be
// overwritten without being released.
void BasePin::setConnection(IPin* peer, const AM_MEDIA_TYPE* mt) {
  peer->AddRef();
  peer_ = peer;
  mt_ = mt ? MediaType(*mt) : MediaType();
}

void BasePin::clearConnection() {
  IPin* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = peer_;
    peer_ = nullptr;
    mt_ = MediaType();
  }
  // Released after the lock is given up, because dropping the last reference can tear down the
  // peer's filter and run its code.
  if (old) old->Release();
}

// Clears this side only. The other pin keeps its connection until its own Disconnect is called.
HRESULT BasePin::Disconnect() {
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  IPin* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!peer_) return S_FALSE;
    old = peer_;
    peer_ = nullptr;
    mt_ = MediaType();
  }
  // Runs without the lock, so the hook can query this pin and finds it unconnected. The old peer
  // is released only afterwards and therefore still exists during the hook.
  onDisconnected();
  old->Release();
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *pPin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!peer_) {
    // A zeroed type owns nothing, so a caller that frees it despite the error does no harm.
    std::memset(pmt, 0, sizeof *pmt);
    return VFW_E_NOT_CONNECTED;
  }
  return copyMediaType(pmt, mt_.get());
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = filter_;
  // The caller receives a counted filter pointer and must release pFilter.
  filter_->addRefImpl();
  pInfo->dir = dir_;
  copyName(pInfo->achName, 128, name_);
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = dir_;
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  // Each result other than S_OK, errors included, becomes S_FALSE.
  return checkMediaType(*pmt) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new MediaTypeEnum(mediaTypes(), 0);
  return S_OK;
}

OutputPin::OutputPin(BaseFilter* filter, const std::u16string& name, const GUID& category)
    : BasePin(filter, name, PINDIR_OUTPUT), category_(category) {}

HRESULT OutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (isConnected()) return VFW_E_ALREADY_CONNECTED;
  PIN_DIRECTION dir;
  if (FAILED(pReceivePin->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;

  // Candidates: a complete type given by the caller alone; otherwise ours
  // in preference order, then the receiver's, filtered by a partial type.
  std::vector<MediaType> candidates;
  // A complete type is the only candidate, and the receiver's own list is not read.
  if (pmt && isComplete(*pmt)) {
    candidates.emplace_back(*pmt);
  } else {
    for (auto& t : mediaTypes())
      if (!pmt || matchesPartial(*pmt, t.get())) candidates.push_back(t);
    IEnumMediaTypes* e = nullptr;
    if (SUCCEEDED(pReceivePin->EnumMediaTypes(&e)) && e) {
      AM_MEDIA_TYPE* t = nullptr;
      ULONG got = 0;
      while (e->Next(1, &t, &got) == S_OK && got == 1) {
        if (!pmt || matchesPartial(*pmt, *t)) candidates.emplace_back(*t);
        // Next hands over each type in task memory, so it is deleted whether or not it matched.
        deleteMediaType(t);
      }
      e->Release();
    }
  }
  for (auto& c : candidates) {
    // Our own check comes first because the receiver records the connection as soon as it accepts,
    // and must not do so for a type this pin would refuse.
    if (checkMediaType(c.get()) != S_OK) continue;
    // Called without mutex_, so the receiver can query this pin while it decides. The first type
    // accepted by both sides wins.
    if (pReceivePin->ReceiveConnection(this, &c.get()) != S_OK) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      setConnection(pReceivePin, &c.get());
      // Caches the cast for deliver. It is null when the receiver is not an InputPin, and deliver
      // then passes nothing on.
      peerInput_ = dynamic_cast<InputPin*>(pReceivePin);
    }
    // The lock has been released by now, so the hook may call methods that take mutex_, which
    // cannot be locked twice by one thread.
    onConnected(c.get());
    return S_OK;
  }
  return pmt && isComplete(*pmt) ? VFW_E_TYPE_NOT_ACCEPTED : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT OutputPin::Disconnect() {
  HRESULT hr = BasePin::Disconnect();
  // The cached input is dropped only when the base really disconnected; a refusal in a running
  // filter leaves both pointers as they were.
  if (hr == S_OK) {
    std::lock_guard<std::mutex> lock(mutex_);
    peerInput_ = nullptr;
  }
  return hr;
}

HRESULT OutputPin::deliver(IMediaSample* sample) {
  InputPin* in = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!peer_ || !peerInput_) return S_FALSE;
    in = peerInput_;
    // Keeps the peer and its filter alive once the lock is gone. The receive call runs unlocked,
    // so a slow consumer does not block other users of this pin.
    peer_->AddRef();
  }
  HRESULT hr = in->receive(sample);
  // Pairs with the AddRef on peer_, as both pointers refer to the same pin.
  in->Release();
  return hr;
}

InputPin::InputPin(BaseFilter* filter, const std::u16string& name) : BasePin(filter, name, PINDIR_INPUT) {}

HRESULT InputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT InputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  if (filter_->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
  }
  if (checkMediaType(*pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested again because the lock was released during the type check, and another thread may
    // have connected the pin meanwhile.
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    setConnection(pConnector, pmt);
  }
  onConnected(*pmt);
  return S_OK;
}

// ---------------------------------------------------------------- filters
BaseFilter::BaseFilter(const std::u16string& defaultName) : name_(defaultName) {}

BaseFilter::~BaseFilter() {
  // Pins go first while the filter's members still exist.
  pins_.clear();
}

void* BaseFilter::getInterface(REFIID iid) {
  // IBaseFilter inherits from the other three interfaces, so one pointer serves all four. The
  // reference is not added here.
  if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return static_cast<IBaseFilter*>(this);
  return nullptr;
}

HRESULT BaseFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = classId();
  return S_OK;
}

HRESULT BaseFilter::Stop() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (state_ == State_Stopped) return S_OK;
  state_ = State_Stopped;
  stopStreaming();
  return S_OK;
}

HRESULT BaseFilter::Pause() {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  FILTER_STATE prev = state_;
  if (prev == State_Paused) return S_OK;
  if (prev == State_Stopped) {
    HRESULT hr = startStreaming();
    // A failed start returns before state_ changes, so the filter remains stopped.
    if (FAILED(hr)) return hr;
  }
  state_ = State_Paused;
  // Only a running filter gets onPause; coming from the stopped state, startStreaming has done the
  // work.
  if (prev == State_Running) onPause();
  return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex_);
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    // Going from stopped to running passes through Pause, so startStreaming comes before onRun.
    // Pause locks stateMutex_ again on this thread, which is why that mutex is recursive.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  state_ = State_Running;
  onRun();
  return S_OK;
}

// The timeout is ignored and the current state is returned at once.
HRESULT BaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = state_;
  return S_OK;
}

HRESULT BaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<IPin*> pins;
  for (auto& p : pins_) pins.push_back(p.get());
  *ppEnum = new PinEnum(pins);
  return S_OK;
}

HRESULT BaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  std::u16string id = fromWide(Id);
  for (auto& p : pins_) {
    // A pin's name serves as its id; with duplicate names the first pin wins.
    if (p->name() == id) {
      p->AddRef();
      *ppPin = p.get();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard<std::mutex> lock(infoMutex_);
  copyName(pInfo->achName, 128, name_);
  pInfo->pGraph = graph_;
  // The reference is for the caller, who must release pGraph when it is not null.
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  // Stored without a reference, because a graph holds its filters and a counted pointer back would
  // form a cycle. A null pGraph clears it.
  graph_ = pGraph;
  if (pGraph && pName) name_ = pName;
  return S_OK;
}

IFilterGraph* BaseFilter::graph() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return graph_;
}

std::u16string BaseFilter::filterName() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return name_;
}

OutputPin* BaseFilter::outputPin(const GUID& category) const {
  for (auto& p : pins_) {
    // The direction test is what makes the static_cast valid, since only output pins have a
    // category.
    if (p->direction() != PINDIR_OUTPUT) continue;
    auto* out = static_cast<OutputPin*>(p.get());
    if (out->category() == category) return out;
  }
  return nullptr;
}

InputPin* BaseFilter::firstInput() const {
  for (auto& p : pins_)
    if (p->direction() == PINDIR_INPUT) return static_cast<InputPin*>(p.get());
  return nullptr;
}

OutputPin* BaseFilter::firstOutput() const {
  for (auto& p : pins_)
    if (p->direction() == PINDIR_OUTPUT) return static_cast<OutputPin*>(p.get());
  return nullptr;
}

Fault BaseFilter::faultFor(const std::string& op) const {
  std::vector<FaultTablePtr> tables;
  // The filter's own table goes in front of those of its graph.
  if (FaultTablePtr own = faults()) tables.push_back(own);
  for (auto& t : graphFaultTables(graph())) tables.push_back(t);
  return mediafw::faultFor(op, tables);
}

// ---------------------------------------------------------------- streaming
void StreamThread::start(double fps, std::function<void()> produce) {
  // Joins an earlier thread first; assigning to a std::thread that is still joinable would end the
  // process.
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this, fps, produce = std::move(produce)] {
    using clock = std::chrono::steady_clock;
    auto period = fps > 0 ? std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps))
                          : clock::duration::zero();
    auto next = clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // Without a positive rate nothing is produced, and the thread just sleeps until stop.
      if (fps <= 0) {
        wake_.wait(lock, [this] { return stopping_; });
        break;
      }
      // The lock is dropped while producing so that stop can set its flag in the meantime.
      lock.unlock();
      produce();
      lock.lock();
      // The next time is counted from the planned one, not from now, so the time spent producing
      // does not add up: at 25 fps the period is 40 ms, and after 10 ms of work the wait is 30 ms.
      next += period;
      auto now = clock::now();
      // At 25 fps a lag of up to 160 ms is made up by calls without a pause between them; beyond
      // that the schedule restarts from now.
      if (next < now - period * 4) next = now;  // fell far behind: do not race to catch up
      wake_.wait_until(lock, next, [this] { return stopping_; });
    }
  });
}

void StreamThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that the thread cannot test the flag, miss the notification and then
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a produce call in progress, so none runs after stop returns. For the same reason
  // produce must not call stop, as a thread cannot join itself.
  thread_.join();
}

}  // namespace mediafw
