// The grabber callback's cost per accepted frame against a plain memcpy of
// the same bytes: one copy under the device's lock, nothing allocated.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "internal.h"

namespace {

std::atomic<long> allocations{0};

// A sample as the framework hands it to the callback.
class FrameSample final : public IMediaSample {
 public:
  explicit FrameSample(std::vector<BYTE>& bytes) : bytes_(bytes) {}
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** buffer) override {
    *buffer = bytes_.data();
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(bytes_.size()); }
  STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return static_cast<LONG>(bytes_.size()); }
  STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE>& bytes_;
};

void Memcpy(benchmark::State& state) {
  std::vector<BYTE> src(static_cast<size_t>(state.range(0)) * state.range(1) * 3, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

void SampleCB(benchmark::State& state) {
  std::vector<BYTE> bytes(static_cast<size_t>(state.range(0)) * state.range(1) * 3, 7);
  FrameSample sample(bytes);
  SampleGrabberCallback callback;
  callback.frameBytes = static_cast<long>(bytes.size());
  callback.frameBuffer = new unsigned char[bytes.size()];
  callback.bufferAllocated = true;
  long before = allocations.load();
  for (auto _ : state) {
    callback.SampleCB(0.0, &sample);
    // The application takes the frame, so the next sample is accepted.
    ResetEvent(callback.frameEvent);
    benchmark::ClobberMemory();
  }
  state.counters["allocations"] = static_cast<double>(allocations.load() - before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

BENCHMARK(Memcpy)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(SampleCB)->Args({640, 480})->Args({1920, 1080});

}  // namespace

// Counts allocations, so the run shows that the callback makes none. The
// replacements pair malloc with free for every form of new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
