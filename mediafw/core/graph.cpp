// mediafw core: the filter graph manager.
//
// Filters are kept in the order they were added; EnumFilters hands them out
// newest first, as the framework's graph does. State changes go to the
// filters downstream first (renderers before sources), so a source never
// pushes into a filter that has not started yet, and on Stop the sinks
// refuse samples before the source's streaming thread is joined.
#include "core/graph.h"

#include "core/convert.h"

#include <chrono>
#include <cstdio>
#include <set>

namespace mediafw {

namespace {

// The enumerator holds a reference on each filter in its snapshot, so a filter removed from the
// graph meanwhile stays valid and is still handed out.
class FilterEnum final : public ListEnumerator<FilterEnum, IEnumFilters, IBaseFilter> {
 public:
  static constexpr const char* kLiveName = "EnumFilters";
  using ListEnumerator::ListEnumerator;
};

// QueryPinInfo returns a counted filter pointer; adopt takes over that reference instead of adding
// another. Null when the pin is null or the query fails.
ComPtr<IBaseFilter> pinFilter(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return ComPtr<IBaseFilter>::adopt(info.pFilter);
}

// Builds trace labels such as "Camera.Output". Without filter information only the pin name
// remains, and without pin information "?".
std::string pinLabel(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return "?";
  std::string label = toUtf8(info.achName);
  if (info.pFilter) {
    FILTER_INFO fi{};
    if (SUCCEEDED(info.pFilter->QueryFilterInfo(&fi))) {
      // QueryFilterInfo adds a reference to the graph it reports, which would leak if not released
      // here.
      if (fi.pGraph) fi.pGraph->Release();
      label = toUtf8(fi.achName) + "." + label;
    }
    info.pFilter->Release();
  }
  return label;
}

// Output-side neighbours of a filter: the filters its output pins feed.
std::vector<ComPtr<IBaseFilter>> downstreamOf(IBaseFilter* f) {
  std::vector<ComPtr<IBaseFilter>> out;
  IEnumPins* e = nullptr;
  if (FAILED(f->EnumPins(&e)) || !e) return out;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION dir;
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && pin->ConnectedTo(&peer) == S_OK) {
      // The filter reference is stored before the peer pin is released. A filter fed by two pins
      // appears twice, which downstreamFirst tolerates.
      if (auto pf = pinFilter(peer)) out.push_back(pf);
      peer->Release();
    }
    pin->Release();
  }
  e->Release();
  return out;
}

// Breaks each connection from both ends, since each pin keeps its own record of its peer. Callers
// stop f itself beforehand; only the neighbours are stopped here.
void disconnectAllPins(IBaseFilter* f) {
  IEnumPins* e = nullptr;
  if (FAILED(f->EnumPins(&e)) || !e) return;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      // The peer's filter may still be running in a partly stopped graph.
      if (auto pf = pinFilter(peer)) {
        FILTER_STATE s;
        if (SUCCEEDED(pf->GetState(0, &s)) && s != State_Stopped) pf->Stop();
      }
      peer->Disconnect();
      peer->Release();
    }
    pin->Disconnect();
    pin->Release();
  }
  e->Release();
}

}  // namespace

std::vector<FaultTablePtr> graphFaultTables(IFilterGraph* graph) {
  if (!graph) return {};
  auto* g = dynamic_cast<FilterGraph*>(graph);
  // A graph of another implementation fails the cast and yields an empty list.
  return g ? g->faultTables() : std::vector<FaultTablePtr>{};
}

FilterGraph::FilterGraph() = default;

FilterGraph::~FilterGraph() {
  // The timer thread uses this object, so it is joined before anything is torn down. The filters
  // are then stopped while filters_ still lists them.
  cancelDelayedRun();
  stopAll();
  std::vector<Entry> all;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    all.swap(filters_);
  }
  // Every filter is disconnected before the first is released, because disconnecting reaches into
  // the neighbouring filters.
  for (auto& e : all) disconnectAllPins(e.filter);
  for (auto& e : all) {
    // Filters keep an uncounted pointer to their graph. Clearing it matters for a filter that
    // outlives the graph through someone else's reference.
    e.filter->JoinFilterGraph(nullptr, nullptr);
    e.filter->Release();
  }
}

void* FilterGraph::getInterface(REFIID iid) {
  // IUnknown is answered with the IGraphBuilder pointer each time, as COM identity requires.
  // IFilterGraph is handled here because it is a base of IGraphBuilder and not in the class's
  // interface list.
  if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
    return static_cast<IGraphBuilder*>(this);
  if (iid == IID_IMediaControl) return static_cast<IMediaControl*>(this);
  return nullptr;
}

HRESULT FilterGraph::QueryInterface(REFIID iid, void** ppv) {
  if (ppv && iid == IID_IMediaControl) {
    if (tracing()) trace("IGraphBuilder::QueryInterface(IMediaControl)");
    Fault f = faultFor("IGraphBuilder::QueryInterface:IMediaControl");
    if (f.nullOut) {
      *ppv = nullptr;
      return S_OK;
    }
    if (f.fails()) {
      *ppv = nullptr;
      return f.hr;
    }
    HRESULT hr = queryImpl(iid, ppv);
    // A configured success code replaces the result only when the query worked; a real failure is
    // passed on.
    return f.active && SUCCEEDED(hr) ? f.hr : hr;
  }
  return queryImpl(iid, ppv);
}

std::vector<FaultTablePtr> FilterGraph::faultTables() {
  std::vector<FaultTablePtr> tables;
  // This takes listMutex_, which is not recursive, so neither this method nor faultFor may be
  // called with it held.
  std::lock_guard<std::mutex> lock(listMutex_);
  for (auto& e : filters_) {
    if (auto* bf = dynamic_cast<BaseFilter*>(e.filter))
      if (FaultTablePtr t = bf->faults()) tables.push_back(t);
  }
  return tables;
}

Fault FilterGraph::faultFor(const std::string& op) { return mediafw::faultFor(op, faultTables()); }

bool FilterGraph::contains(IBaseFilter* filter) {
  std::lock_guard<std::mutex> lock(listMutex_);
  for (auto& e : filters_)
    if (e.filter == filter) return true;
  return false;
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::filters() {
  std::vector<ComPtr<IBaseFilter>> out;
  std::lock_guard<std::mutex> lock(listMutex_);
  // The copies are counted, so callers can use the filters after listMutex_ is released.
  for (auto& e : filters_) out.push_back(ComPtr<IBaseFilter>::share(e.filter));
  return out;
}

// ---------------------------------------------------------------- filters
HRESULT FilterGraph::addFilterInternal(IBaseFilter* filter, const std::u16string& requested, bool* renamed) {
  if (!filter) return E_POINTER;
  // Held from the duplicate check to the insertion, so no other add can take the chosen name in
  // between. It is recursive because connectChain comes here with it already held.
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  if (contains(filter)) return E_INVALIDARG;
  std::u16string base = requested;
  if (base.empty()) {
    FILTER_INFO fi{};
    if (SUCCEEDED(filter->QueryFilterInfo(&fi))) {
      if (fi.pGraph) fi.pGraph->Release();
      base = fi.achName;
    }
    if (base.empty()) base = u"Filter";
  }
  // FILTER_INFO names hold 127 characters plus the terminator. Cutting to 122 leaves room for a
  // five-character suffix such as " 0001".
  if (base.size() > 127 - 5) base.resize(127 - 5);
  std::u16string name = base;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    auto taken = [&](const std::u16string& n) {
      for (auto& e : filters_)
        if (e.name == n) return true;
      return false;
    };
    // If "Camera" is taken, "Camera 0001" is tried next, then "Camera 0002", until a free name is
    // found.
    for (int n = 1; taken(name); ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, " %04d", n);
      name = base + toU16(suffix);
    }
  }
  // Shortening a requested name counts as renaming too, not only adding a suffix.
  if (renamed) *renamed = name != base || (!requested.empty() && name != requested);
  // The filter is told before it is listed, so a refusal leaves the graph unchanged. listMutex_ is
  // free here because the filter's code may call back into the graph.
  HRESULT hr = filter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  filter->AddRef();
  std::lock_guard<std::mutex> lock(listMutex_);
  filters_.push_back(Entry{filter, name});
  return S_OK;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  std::u16string name = fromWide(pName);
  if (tracing()) trace("IGraphBuilder::AddFilter(" + toUtf8(name) + ")");
  if (!pFilter) return E_POINTER;
  std::vector<FaultTablePtr> tables;
  // The new filter is not in the graph yet, so its own table is added by hand, ahead of those of
  // the filters already there.
  if (auto* bf = dynamic_cast<BaseFilter*>(pFilter))
    if (FaultTablePtr t = bf->faults()) tables.push_back(t);
  for (auto& t : faultTables()) tables.push_back(t);
  CLSID clsid{};
  Fault f;
  if (SUCCEEDED(pFilter->GetClassID(&clsid))) {
    std::string cls = className(clsid);
    // The key with the class name, for example "IGraphBuilder::AddFilter:SampleGrabber", is tried
    // before the general one.
    if (!cls.empty()) f = mediafw::faultFor("IGraphBuilder::AddFilter:" + cls, tables);
  }
  if (!f.active) f = mediafw::faultFor("IGraphBuilder::AddFilter", tables);
  if (f.fails()) return f.hr;
  bool renamed = false;
  HRESULT hr = addFilterInternal(pFilter, name, &renamed);
  if (FAILED(hr)) return hr;
  // A configured success code also hides VFW_S_DUPLICATE_NAME.
  if (f.active && !f.nullOut) return f.hr;
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

HRESULT FilterGraph::removeFilterInternal(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  if (!contains(filter)) return VFW_E_NOT_FOUND;
  FILTER_STATE s;
  // The filter is stopped before its pins are disconnected, so it no longer streams while its
  // connections are broken.
  if (SUCCEEDED(filter->GetState(0, &s)) && s != State_Stopped) filter->Stop();
  disconnectAllPins(filter);
  filter->JoinFilterGraph(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->filter == filter) {
        filters_.erase(it);
        break;
      }
    }
  }
  // The graph's reference is dropped last, since it may be the final one and the filter is used up
  // to this point.
  filter->Release();
  return S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (tracing()) {
    std::string name = "?";
    {
      // The name is looked up now because the entry is gone after the removal.
      std::lock_guard<std::mutex> lock(listMutex_);
      for (auto& e : filters_)
        if (e.filter == pFilter) name = toUtf8(e.name);
    }
    trace("IGraphBuilder::RemoveFilter(" + name + ")");
  }
  Fault f = faultFor("IGraphBuilder::RemoveFilter");
  if (f.fails()) return f.hr;
  HRESULT hr = removeFilterInternal(pFilter);
  if (FAILED(hr)) return hr;
  return f.active && !f.nullOut ? f.hr : S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (tracing()) trace("IGraphBuilder::EnumFilters");
  if (!ppEnum) return E_POINTER;
  Fault f = faultFor("IGraphBuilder::EnumFilters");
  if (f.nullOut) {
    *ppEnum = nullptr;
    return S_OK;
  }
  if (f.fails()) {
    *ppEnum = nullptr;
    return f.hr;
  }
  std::vector<IBaseFilter*> list;
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    // Filters added as A, B, C are listed as C, B, A.
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) list.push_back(it->filter);
  }
  *ppEnum = new FilterEnum(list);
  return f.active ? f.hr : S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::u16string name = fromWide(pName);
  std::lock_guard<std::mutex> lock(listMutex_);
  for (auto& e : filters_) {
    if (e.name == name) {
      // The reference is added under listMutex_, so a removal on another thread cannot free the
      // filter first. Names match exactly, including case.
      e.filter->AddRef();
      *ppFilter = e.filter;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// ---------------------------------------------------------------- connections
HRESULT FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (tracing()) trace("IGraphBuilder::ConnectDirect(" + pinLabel(ppinOut) + "," + pinLabel(ppinIn) + ")");
  if (!ppinOut || !ppinIn) return E_POINTER;
  Fault f = faultFor("IGraphBuilder::ConnectDirect");
  if (f.fails()) return f.hr;
  auto fo = pinFilter(ppinOut), fi = pinFilter(ppinIn);
  // Both pins must belong to filters of this graph; a pin whose filter cannot be determined is
  // refused in the same way.
  if (!fo || !fi || !contains(fo.get()) || !contains(fi.get())) return VFW_E_NOT_IN_GRAPH;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT FilterGraph::Reconnect(IPin*) { return E_NOTIMPL; }

HRESULT FilterGraph::Disconnect(IPin* ppin) {
  if (tracing()) trace("IGraphBuilder::Disconnect(" + pinLabel(ppin) + ")");
  if (!ppin) return E_POINTER;
  Fault f = faultFor("IGraphBuilder::Disconnect");
  if (f.fails()) return f.hr;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  HRESULT hr = ppin->Disconnect();
  // The configured success code is returned only when the pin really disconnected.
  return f.active && !f.nullOut && SUCCEEDED(hr) ? f.hr : hr;
}

// Succeeds without choosing a clock; runAll starts the filters with a start time of 0.
HRESULT FilterGraph::SetDefaultSyncSource() { return S_OK; }

HRESULT FilterGraph::connectChain(IPin* out, IPin* in, const std::vector<CLSID>& chain) {
  // Each converter here carries its creation reference besides the one the graph takes. Both undo
  // and the success path must drop it exactly once.
  std::vector<IBaseFilter*> added;
  auto undo = [&] {
    for (auto* f : added) {
      // If the converter never got into the graph, this returns VFW_E_NOT_FOUND and the Release
      // below frees it. Otherwise it also disconnects the neighbours, leaving out free for the
      // next chain.
      removeFilterInternal(f);
      f->Release();
    }
  };
  IPin* from = out;
  for (const CLSID& cls : chain) {
    IBaseFilter* f = nullptr;
    const char16_t* name = u"";
    if (cls == CLSID_Colour) {
      f = createColourConverter();
      name = u"Color Space Converter";
    } else if (cls == CLSID_MjpegDec) {
      f = createMjpegDecompressor();
      name = u"MJPEG Decompressor";
    }
    if (!f) {
      undo();
      return VFW_E_CANNOT_CONNECT;
    }
    added.push_back(f);
    auto* bf = dynamic_cast<BaseFilter*>(f);
    // The tests run in order: the filter must be in the graph and have an input and an output
    // before the upstream pin is connected to it. Anything but S_OK undoes the whole chain.
    if (FAILED(addFilterInternal(f, name)) || !bf || !bf->firstInput() || !bf->firstOutput() ||
        from->Connect(bf->firstInput(), nullptr) != S_OK) {
      undo();
      return VFW_E_CANNOT_CONNECT;
    }
    // The next link starts at this converter's output. For an MJPEG source the longer chain
    // becomes out, MJPEG Decompressor, Color Space Converter, in.
    from = bf->firstOutput();
  }
  if (from->Connect(in, nullptr) != S_OK) {
    undo();
    return VFW_E_CANNOT_CONNECT;
  }
  // On success only the graph's references remain, so the converters live until they are removed
  // or the graph goes.
  for (auto* f : added) f->Release();
  return S_OK;
}

HRESULT FilterGraph::connectInternal(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  HRESULT hr = out->Connect(in, nullptr);
  if (hr == S_OK) return S_OK;
  // These errors concern the state of the pins, not their formats, so no converter could help.
  if (hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_STOPPED) return hr;
  // Which converters to try depends on what the output pin offers first.
  GUID subtype{};
  IEnumMediaTypes* e = nullptr;
  if (SUCCEEDED(out->EnumMediaTypes(&e)) && e) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    // If the pin offers no type, subtype stays zero and the colour converter is tried.
    if (e->Next(1, &t, &got) == S_OK && got == 1) {
      subtype = t->subtype;
      deleteMediaType(t);
    }
    e->Release();
  }
  std::vector<std::vector<CLSID>> chains;
  if (subtype == MEDIASUBTYPE_MJPG)
    chains = {{CLSID_MjpegDec}, {CLSID_MjpegDec, CLSID_Colour}};
  else
    chains = {{CLSID_Colour}};
  // Shorter chains come first, so an MJPEG source gets a colour converter only when the
  // decompressor alone does not satisfy the input. A failed chain is fully undone before the next
  // one.
  for (auto& chain : chains)
    if (connectChain(out, in, chain) == S_OK) return S_OK;
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (tracing()) trace("IGraphBuilder::Connect(" + pinLabel(ppinOut) + "," + pinLabel(ppinIn) + ")");
  if (!ppinOut || !ppinIn) return E_POINTER;
  Fault f = faultFor("IGraphBuilder::Connect");
  if (f.fails()) return f.hr;
  auto fo = pinFilter(ppinOut), fi = pinFilter(ppinIn);
  if (!fo || !fi || !contains(fo.get()) || !contains(fi.get())) return VFW_E_NOT_IN_GRAPH;
  // Unlike ConnectDirect, this may add converter filters to the graph.
  return connectInternal(ppinOut, ppinIn);
}

HRESULT FilterGraph::Render(IPin*) { return E_NOTIMPL; }

// ---------------------------------------------------------------- state
std::vector<ComPtr<IBaseFilter>> FilterGraph::downstreamFirst() {
  std::vector<ComPtr<IBaseFilter>> all = filters(), order;
  std::set<IBaseFilter*> done, visiting;
  // A depth-first walk that appends a filter after everything it feeds: for A to B to C the order
  // is C, B, A. The visiting set ends the recursion if the connections form a loop, and done keeps
  // shared filters from appearing twice.
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (done.count(f) || visiting.count(f)) return;
    visiting.insert(f);
    for (auto& d : downstreamOf(f))
      if (contains(d.get())) visit(d.get());
    visiting.erase(f);
    done.insert(f);
    order.push_back(ComPtr<IBaseFilter>::share(f));
  };
  for (auto& f : all) visit(f.get());
  return order;
}

HRESULT FilterGraph::pauseAll() {
  for (auto& f : downstreamFirst()) {
    HRESULT hr = f->Pause();
    // The first failure ends the walk and state_ keeps its earlier value; runAll follows the same
    // rule.
    if (FAILED(hr)) return hr;
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT FilterGraph::runAll() {
  for (auto& f : downstreamFirst()) {
    HRESULT hr = f->Run(0);
    if (FAILED(hr)) return hr;
  }
  state_ = State_Running;
  return S_OK;
}

void FilterGraph::stopAll() {
  // Results are ignored so that one failing filter does not keep the others from being stopped.
  for (auto& f : downstreamFirst()) f->Stop();
  state_ = State_Stopped;
}

void FilterGraph::startDelayedRun(int milliseconds) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier timer is
  // joined first.
  cancelDelayedRun();
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    timerCancel_ = false;
  }
  // Set before the thread exists, so GetState reports the pending start at once and the thread's
  // own reset cannot come too early.
  timerPending_ = true;
  timer_ = std::thread([this, milliseconds] {
    {
      std::unique_lock<std::mutex> lock(timerMutex_);
      // The wait returns true only when cancelled; a plain timeout goes on to start the filters.
      if (timerCv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return timerCancel_; })) return;
    }
    // The graph's operations hold opMutex_ while they cancel this timer, so
    // only take it when no cancel is under way.
    while (!opMutex_.try_lock()) {
      {
        std::lock_guard<std::mutex> lock(timerMutex_);
        if (timerCancel_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked once more with opMutex_ held, because the destructor cancels without taking that
    // mutex and may have done so just after try_lock succeeded.
    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(timerMutex_);
      cancelled = timerCancel_;
    }
    if (!cancelled) runAll();
    // Cleared after runAll has updated state_, so GetState does not briefly report Paused between
    // the pending and the running state.
    timerPending_ = false;
    opMutex_.unlock();
  });
}

void FilterGraph::cancelDelayedRun() {
  // A timer that has already fired stays joinable until joined, so this also cleans up after a
  // finished run.
  if (!timer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    timerCancel_ = true;
  }
  timerCv_.notify_all();
  // Callers usually hold opMutex_ here. The join still ends because the timer thread only tries
  // that mutex and leaves when it sees timerCancel_.
  timer_.join();
  timerPending_ = false;
}

HRESULT FilterGraph::Run() {
  if (tracing()) trace("IMediaControl::Run");
  Fault f = faultFor("IMediaControl::Run");
  if (f.fails()) return f.hr;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  cancelDelayedRun();
  // A stopped graph goes through Paused first, so every filter has been prepared before any of
  // them runs.
  if (state_ == State_Stopped) {
    HRESULT hr = pauseAll();
    if (FAILED(hr)) return hr;
  }
  // With S_FALSE configured, for example, Run returns S_FALSE with the filters paused, and
  // GetState reports an intermediate state until the timer has run them.
  if (f.active && !f.nullOut && f.hr != S_OK) {
    // The start is still under way: the filters run a little later.
    startDelayedRun(50);
    return f.hr;
  }
  return runAll();
}

HRESULT FilterGraph::Pause() {
  if (tracing()) trace("IMediaControl::Pause");
  Fault f = faultFor("IMediaControl::Pause");
  if (f.fails()) return f.hr;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  // Without this a run still pending could start the filters after Pause has returned.
  cancelDelayedRun();
  HRESULT hr = pauseAll();
  if (FAILED(hr)) return hr;
  return f.active && !f.nullOut ? f.hr : S_OK;
}

HRESULT FilterGraph::Stop() {
  if (tracing()) trace("IMediaControl::Stop");
  Fault f = faultFor("IMediaControl::Stop");
  if (f.fails()) return f.hr;
  std::lock_guard<std::recursive_mutex> op(opMutex_);
  cancelDelayedRun();
  // A running graph is paused before it is stopped. The result does not matter, since stopAll
  // follows either way.
  if (state_ == State_Running) pauseAll();
  stopAll();
  return f.active && !f.nullOut ? f.hr : S_OK;
}

HRESULT FilterGraph::GetState(LONG, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  // Reads only atomics and takes no lock, so it does not block behind a state change in progress.
  // The timeout is ignored: a pending start is reported at once as Running with
  // VFW_S_STATE_INTERMEDIATE.
  if (timerPending_) {
    *pfs = State_Running;
    return VFW_S_STATE_INTERMEDIATE;
  }
  *pfs = state_.load();
  return S_OK;
}

}  // namespace mediafw
