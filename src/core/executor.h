// Small work executors and a pool that runs them, either on threads of their
// own or inline on the calling thread. Used by the banded resampling passes.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lx {

class TLXExecutor;

/// A worker thread created suspended; Resume starts it, Wait joins it.
class TLXExecutorThread {
 public:
  TLXExecutorThread(std::function<void(TLXExecutor*)> callback, TLXExecutor* executor)
      : callback_(std::move(callback)), executor_(executor) {}
  ~TLXExecutorThread() { Wait(); }
  TLXExecutorThread(const TLXExecutorThread&) = delete;
  TLXExecutorThread& operator=(const TLXExecutorThread&) = delete;

  void Resume();
  void Wait();

 private:
  std::function<void(TLXExecutor*)> callback_;
  TLXExecutor* executor_;
  std::thread thread_;
};

/// A unit of work. With ownThread the work runs on a TLXExecutorThread
/// created for it; otherwise the pool runs it on the calling thread.
class TLXExecutor {
 public:
  explicit TLXExecutor(bool ownThread);
  virtual ~TLXExecutor();
  TLXExecutor(const TLXExecutor&) = delete;
  TLXExecutor& operator=(const TLXExecutor&) = delete;

  virtual void Execute() = 0;
  TLXExecutorThread* Thread() const { return thread_.get(); }

 private:
  std::unique_ptr<TLXExecutorThread> thread_;
};

/// Owns the executors added to it. Add starts each one (its thread, or inline
/// when it has none); WaitAll joins them in order and frees them.
class TLXThreadPool {
 public:
  TLXThreadPool() = default;
  ~TLXThreadPool() { WaitAll(); }
  TLXThreadPool(const TLXThreadPool&) = delete;
  TLXThreadPool& operator=(const TLXThreadPool&) = delete;

  void Add(std::unique_ptr<TLXExecutor> executor);
  void WaitAll();
  size_t Count() const { return executors_.size(); }

 private:
  std::vector<std::unique_ptr<TLXExecutor>> executors_;
};

/// Splits rows [first, first + n) into `threads` bands (the last one takes
/// what the division leaves) and runs body(bandFirst, bandCount, band) for
/// each: band 0 on the calling thread, so progress is only ever sent from
/// there, the others on threads of their own. Returns when all are done. Each
/// band must write only its own rows; the split depends on nothing but n and
/// threads, so results never depend on timing.
void LXRunRowBands(int first, int n, int threads, const std::function<void(int, int, int)>& body);

}  // namespace lx
