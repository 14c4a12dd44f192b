// mediafw core: the capture graph builder (CLSID_CaptureGraphBuilder2).
#include "core/graph.h"

namespace mediafw {

namespace {

// Stands for "not given": a category equal to it is treated like a null pointer, and a pin with
// this major type matches each requested type.
const GUID kNull{};

std::string categoryName(const GUID* g) {
  if (!g) return "null";
  if (*g == PIN_CATEGORY_CAPTURE) return "CAPTURE";
  if (*g == PIN_CATEGORY_PREVIEW) return "PREVIEW";
  if (*g == LOOK_UPSTREAM_ONLY) return "UPSTREAM";
  if (*g == LOOK_DOWNSTREAM_ONLY) return "DOWNSTREAM";
  return guidString(*g);
}

std::string typeName(const GUID* g) {
  if (!g) return "null";
  if (*g == MEDIATYPE_Video) return "Video";
  if (*g == MEDIATYPE_Interleaved) return "Interleaved";
  if (*g == MEDIATYPE_Audio) return "Audio";
  return guidString(*g);
}

// The result is also part of the fault key in FindInterface, for example
// "ICaptureGraphBuilder2::FindInterface:IAMCrossbar". Changing a string here changes which fault
// entries apply, not just the trace text.
std::string interfaceName(REFIID iid) {
  static const struct {
    const IID* iid;
    const char* name;
  } names[] = {{&IID_IAMStreamConfig, "IAMStreamConfig"}, {&IID_IAMCrossbar, "IAMCrossbar"},
               {&IID_IAMVideoProcAmp, "IAMVideoProcAmp"}, {&IID_IBaseFilter, "IBaseFilter"},
               {&IID_IPin, "IPin"},                       {&IID_ISpecifyPropertyPages, "ISpecifyPropertyPages"}};
  for (const auto& n : names)
    if (*n.iid == iid) return n.name;
  return guidString(iid);
}

// The major type an output pin offers first (all zero when none).
GUID pinMajorType(BasePin* pin) {
  // Only the first offered type is looked at, so a pin that lists video before audio counts as
  // video.
  auto types = pin->mediaTypes();
  return types.empty() ? kNull : types.front()->majortype;
}

bool typeMatches(BasePin* pin, const GUID* type) {
  if (!type) return true;
  GUID major = pinMajorType(pin);
  // A pin that offers no types is not ruled out.
  return major == kNull || major == *type;
}

// The public methods handle tracing, faults and argument checks, then pass the real work to the
// private helpers below. They share graph_, which must be set before RenderStream can work.
class CaptureGraphBuilder final : public ComObject<CaptureGraphBuilder, ICaptureGraphBuilder2> {
 public:
  static constexpr const char* kLiveName = "CaptureGraphBuilder2";
  ~CaptureGraphBuilder() override = default;

  HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) override {
    if (tracing()) trace("ICaptureGraphBuilder2::SetFiltergraph");
    // The tables come from pfg because graph_ is not set yet. The lookup precedes the null test,
    // so a failing fault takes precedence over E_POINTER.
    Fault f = faultFor("ICaptureGraphBuilder2::SetFiltergraph", graphFaultTables(pfg));
    if (f.fails()) return f.hr;
    if (!pfg) return E_POINTER;
    // The graph can be set once only; a second call is refused even with the same graph.
    if (graph_) return E_UNEXPECTED;
    graph_ = ComPtr<IGraphBuilder>::share(pfg);
    // A fault with a success code replaces the result only after the graph has been stored, so the
    // call still takes effect.
    return f.active && !f.nullOut ? f.hr : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg) return E_POINTER;
    *ppfg = graph_.get();
    // The output has already been set to null at this point.
    if (!graph_) return E_UNEXPECTED;
    graph_->AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                          void** ppint) override {
    std::string iname = interfaceName(riid);
    if (tracing())
      trace("ICaptureGraphBuilder2::FindInterface(" + categoryName(pCategory) + "," + typeName(pType) + "," + iname +
            ")");
    if (!ppint) return E_POINTER;
    *ppint = nullptr;
    if (!pf) return E_POINTER;
    Fault f = faultFor("ICaptureGraphBuilder2::FindInterface:" + iname, tables(pf));
    // This fault reports success with a null pointer, and is tested before the failing kind.
    if (f.nullOut) return S_OK;
    if (f.fails()) return f.hr;
    HRESULT hr = findInterface(pCategory, pType, pf, riid, ppint);
    // A fault's success code replaces a real success only; a genuine failure passes through
    // unchanged.
    return f.active && SUCCEEDED(hr) ? f.hr : hr;
  }

  HRESULT STDMETHODCALLTYPE RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                         IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) override {
    if (tracing())
      trace("ICaptureGraphBuilder2::RenderStream(" + categoryName(pCategory) + "," + typeName(pType) + ")");
    FilterGraph* graph = ourGraph();
    Fault f = faultFor("ICaptureGraphBuilder2::RenderStream", graph ? graph->faultTables() : std::vector<FaultTablePtr>{});
    if (f.fails()) return f.hr;
    // Also reached when a graph is set but is not a FilterGraph, since ourGraph then returns null.
    if (!graph) return E_UNEXPECTED;
    HRESULT hr = renderStream(graph, pCategory, pType, pSource, pfCompressor, pfRenderer);
    return f.active && !f.nullOut && SUCCEEDED(hr) ? f.hr : hr;
  }

  HRESULT STDMETHODCALLTYPE FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                                    BOOL fUnconnected, int num, IPin** ppPin) override {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    ComPtr<IBaseFilter> filter;
    // The source must be a filter; a pin passed here is refused unless it also answers for
    // IBaseFilter.
    if (!pSource || FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.put()))))
      return E_INVALIDARG;
    auto* bf = dynamic_cast<BaseFilter*>(filter.get());
    if (!bf) return E_INVALIDARG;
    int seen = 0;
    for (auto& p : bf->pins()) {
      if (p->direction() != pindir) continue;
      if (pCategory) {
        // Input pins have no category, so asking for one together with the input direction matches
        // nothing.
        if (pindir != PINDIR_OUTPUT || static_cast<OutputPin*>(p.get())->category() != *pCategory) continue;
      }
      if (!typeMatches(p.get(), pType)) continue;
      if (fUnconnected && p->isConnected()) continue;
      // Only pins that passed each test above are counted, starting at zero: num 1 returns the
      // second matching pin, not the second pin of the filter.
      if (seen++ == num) {
        p->AddRef();
        *ppPin = p.get();
        return S_OK;
      }
    }
    return E_FAIL;
  }

 private:
  FilterGraph* ourGraph() const { return graph_ ? dynamic_cast<FilterGraph*>(graph_.get()) : nullptr; }

  // Same order as BaseFilter::faultFor, the filter's own table and then the graph's, but the graph
  // is the builder's, not the one the filter has joined.
  std::vector<FaultTablePtr> tables(IBaseFilter* pf) const {
    std::vector<FaultTablePtr> t;
    if (auto* bf = dynamic_cast<BaseFilter*>(pf))
      if (FaultTablePtr own = bf->faults()) t.push_back(own);
    if (FilterGraph* g = ourGraph())
      for (auto& x : g->faultTables()) t.push_back(x);
    return t;
  }

  // The interface on the filter itself or on one of its pins.
  static bool onFilter(IBaseFilter* f, REFIID riid, void** ppint) {
    // Success with a null pointer counts as not found, and the search goes on to the pins.
    if (SUCCEEDED(f->QueryInterface(riid, ppint)) && *ppint) return true;
    *ppint = nullptr;
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return false;
    IPin* pin = nullptr;
    ULONG got = 0;
    bool found = false;
    while (!found && e->Next(1, &pin, &got) == S_OK && got == 1) {
      if (SUCCEEDED(pin->QueryInterface(riid, ppint)) && *ppint) found = true;
      else *ppint = nullptr;
      // The pin can be released even after a hit, because the interface found on it carries its
      // own reference.
      pin->Release();
    }
    e->Release();
    return found;
  }

  // Searches the filters feeding f (through its input pins), nearest first.
  bool searchUpstream(IBaseFilter* f, REFIID riid, void** ppint, int depth = 0) {
    // Limits the recursion, so that a loop in the connections cannot make it endless.
    if (depth > 32) return false;
    // Done before the pins are listed, so connections made by this call are part of the search.
    if (auto* bf = dynamic_cast<BaseFilter*>(f))
      if (graph_) bf->addUpstream(graph_.get());
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e)) || !e) return false;
    std::vector<ComPtr<IBaseFilter>> ups;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (e->Next(1, &pin, &got) == S_OK && got == 1) {
      PIN_DIRECTION dir;
      IPin* peer = nullptr;
      if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && pin->ConnectedTo(&peer) == S_OK) {
        PIN_INFO info{};
        // QueryPinInfo already added a reference for us; adopt takes it over instead of adding
        // another. The list thus keeps the filters alive once the pins are released.
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) ups.push_back(ComPtr<IBaseFilter>::adopt(info.pFilter));
        peer->Release();
      }
      pin->Release();
    }
    e->Release();
    // All direct feeders are tested before going further up. With feeders A and B, B itself is
    // tried before anything that feeds A.
    for (auto& u : ups)
      if (onFilter(u.get(), riid, ppint)) return true;
    for (auto& u : ups)
      if (searchUpstream(u.get(), riid, ppint, depth + 1)) return true;
    return false;
  }

  // Works depth first, unlike the upstream search: everything behind the first output is tried
  // before the second output is looked at.
  bool searchDownstream(IBaseFilter* f, REFIID riid, void** ppint, int depth = 0) {
    if (depth > 32) return false;
    auto* bf = dynamic_cast<BaseFilter*>(f);
    if (!bf) return false;
    for (auto& p : bf->pins()) {
      if (p->direction() != PINDIR_OUTPUT) continue;
      BasePin* peer = p->peer();
      // Null for an unconnected pin and also for a peer not built on BasePin; both are skipped.
      if (!peer) continue;
      if (onFilter(peer->filter(), riid, ppint)) return true;
      if (searchDownstream(peer->filter(), riid, ppint, depth + 1)) return true;
    }
    return false;
  }

  HRESULT findInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid, void** ppint) {
    // The two direction values search the neighbours only; pf itself is not asked.
    if (pCategory && *pCategory == LOOK_UPSTREAM_ONLY)
      return searchUpstream(pf, riid, ppint) ? S_OK : E_NOINTERFACE;
    if (pCategory && *pCategory == LOOK_DOWNSTREAM_ONLY)
      return searchDownstream(pf, riid, ppint) ? S_OK : E_NOINTERFACE;
    // A real category first selects an output pin, and the interface is looked for on that pin,
    // then on the filter, then upstream. Downstream filters are not searched in this case.
    if (pCategory && *pCategory != kNull) {
      auto* bf = dynamic_cast<BaseFilter*>(pf);
      OutputPin* pin = nullptr;
      if (bf) {
        for (auto& p : bf->pins()) {
          if (p->direction() != PINDIR_OUTPUT) continue;
          auto* out = static_cast<OutputPin*>(p.get());
          if (out->category() == *pCategory && typeMatches(out, pType)) {
            pin = out;
            break;
          }
        }
      }
      // Without a pin of that category and type the search ends here, even if the filter itself
      // has the interface.
      if (!pin) return VFW_E_NOT_FOUND;
      if (SUCCEEDED(pin->QueryInterface(riid, ppint)) && *ppint) return S_OK;
      *ppint = nullptr;
      if (SUCCEEDED(pf->QueryInterface(riid, ppint)) && *ppint) return S_OK;
      *ppint = nullptr;
      if (searchUpstream(pf, riid, ppint)) return S_OK;
      return E_NOINTERFACE;
    }
    // With no category the order is the filter and its pins, then upstream, then downstream.
    if (onFilter(pf, riid, ppint)) return S_OK;
    if (searchUpstream(pf, riid, ppint)) return S_OK;
    if (searchDownstream(pf, riid, ppint)) return S_OK;
    return E_NOINTERFACE;
  }

  // Connects the chosen source pin through intermediate to sink. On failure
  // every filter this call added is removed and every connection it made
  // between the caller's filters is broken again.
  HRESULT renderStream(FilterGraph* graph, const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                       IBaseFilter* intermediate, IBaseFilter* sink) {
    if (!pSource) return E_POINTER;
    ComPtr<IBaseFilter> srcFilter;
    ComPtr<IPin> srcPinRef;
    // The source may be a filter or a single pin. A pin is used as the start directly, and
    // category and type then play no part.
    if (FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(srcFilter.put())))) {
      if (FAILED(pSource->QueryInterface(IID_IPin, reinterpret_cast<void**>(srcPinRef.put())))) return E_INVALIDARG;
    }
    // Null entries are skipped: the two later filters are optional, and srcFilter is empty when
    // the source is a pin.
    for (IBaseFilter* f : {srcFilter.get(), intermediate, sink})
      if (f && !graph->contains(f)) return VFW_E_NOT_IN_GRAPH;

    // Lets rollback tell the caller's filters from those added later. The counted pointers keep
    // these filters alive, so comparing addresses is reliable.
    std::vector<ComPtr<IBaseFilter>> before = graph->filters();
    std::vector<IPin*> madeConnections;  // output pins connected by this call
    auto rollback = [&] {
      for (IPin* out : madeConnections) {
        IPin* peer = nullptr;
        if (out->ConnectedTo(&peer) == S_OK) {
          // Both ends have to be disconnected, because Disconnect clears only the pin it is called
          // on.
          peer->Disconnect();
          peer->Release();
        }
        out->Disconnect();
      }
      // Removal follows the disconnecting, so the caller's pins no longer refer to the filters
      // that go.
      for (auto& f : graph->filters()) {
        bool old = false;
        for (auto& b : before) old = old || b.get() == f.get();
        if (!old) graph->removeFilterInternal(f.get());
      }
    };

    IPin* start = srcPinRef.get();
    if (!start) {
      auto* src = dynamic_cast<BaseFilter*>(srcFilter.get());
      if (!src) return E_INVALIDARG;
      auto pick = [&](const GUID& cat) -> OutputPin* {
        for (auto& p : src->pins()) {
          // Connected pins are passed over, so a pin already in use is never rendered a second
          // time.
          if (p->direction() != PINDIR_OUTPUT || p->isConnected()) continue;
          auto* out = static_cast<OutputPin*>(p.get());
          if (out->category() == cat && typeMatches(out, pType)) return out;
        }
        return nullptr;
      };
      // Without a category the first free output of a matching type is taken, in the filter's pin
      // order.
      if (!pCategory || *pCategory == kNull) {
        for (auto& p : src->pins())
          if (p->direction() == PINDIR_OUTPUT && !p->isConnected() && typeMatches(p.get(), pType)) {
            start = p.get();
            break;
          }
      } else if (*pCategory == PIN_CATEGORY_PREVIEW) {
        start = pick(PIN_CATEGORY_PREVIEW);
        if (!start) {
          // No preview pin: split the capture pin with a Smart Tee and
          // render the tee's preview output.
          OutputPin* capture = pick(PIN_CATEGORY_CAPTURE);
          if (!capture) return E_FAIL;
          IBaseFilter* tee = createSmartTee();
          HRESULT hr = graph->addFilterInternal(tee, u"Smart Tee");
          auto* teeBase = dynamic_cast<BaseFilter*>(tee);
          // Runs only if the tee joined the graph. A null type lets the two pins settle on one
          // themselves.
          if (SUCCEEDED(hr)) hr = capture->Connect(teeBase->firstInput(), nullptr);
          // Drops the local reference whatever the outcome. On success the graph holds the tee,
          // which keeps teeBase usable below.
          tee->Release();
          if (hr != S_OK) {
            rollback();
            return VFW_E_CANNOT_CONNECT;
          }
          // Recorded so that a later failure also undoes the link to the tee; removing the tee
          // alone would leave the capture pin's side connected.
          madeConnections.push_back(capture);
          start = teeBase->outputPin(PIN_CATEGORY_PREVIEW);
        }
      } else {
        start = pick(*pCategory);
      }
      if (!start) return E_FAIL;
    }

    auto inputOf = [](IBaseFilter* f) -> IPin* {
      auto* bf = dynamic_cast<BaseFilter*>(f);
      if (!bf) return nullptr;
      for (auto& p : bf->pins())
        if (p->direction() == PINDIR_INPUT && !p->isConnected()) return p.get();
      return nullptr;
    };
    auto outputOf = [](IBaseFilter* f) -> IPin* {
      auto* bf = dynamic_cast<BaseFilter*>(f);
      if (!bf) return nullptr;
      for (auto& p : bf->pins())
        if (p->direction() == PINDIR_OUTPUT && !p->isConnected()) return p.get();
      return nullptr;
    };

    // The chain grows from this pin. With both filters given, it links start to intermediate and
    // then intermediate's free output to sink; with only a sink, it links start to sink.
    IPin* from = start;
    for (IBaseFilter* next : {intermediate, sink}) {
      if (!next) continue;
      IPin* in = inputOf(next);
      if (!in) {
        rollback();
        return VFW_E_CANNOT_RENDER;
      }
      // Each result but S_OK counts as failure, including other success codes, and undoes the
      // earlier links too.
      if (graph->connectInternal(from, in) != S_OK) {
        rollback();
        return VFW_E_CANNOT_CONNECT;
      }
      madeConnections.push_back(from);
      // Nothing follows the sink, so it needs no free output pin.
      if (next == sink) break;
      from = outputOf(next);
      if (!from) {
        // A filter with no free output may end the chain when no sink was given. With a sink still
        // to come, the chain is broken and gets undone.
        if (!sink) break;
        rollback();
        return VFW_E_CANNOT_RENDER;
      }
    }
    return S_OK;
  }

  // Holds a reference for the builder's lifetime, so the graph outlives the caller's own pointer
  // to it.
  ComPtr<IGraphBuilder> graph_;
};

}  // namespace

IUnknown* createCaptureGraphBuilder() { return static_cast<ICaptureGraphBuilder2*>(new CaptureGraphBuilder); }

}  // namespace mediafw
