/*
 * Runs units of work either on a std::thread of their own or inline. TLXThreadPool::Add starts
 * each TLXExecutor at once, through its TLXExecutorThread when it has one. WaitAll joins them in
 * the order they were added and frees them. LXRunRowBands wraps each band of rows in a TRowBand
 * and hands it to such a pool.
 */
#include "core/executor.h"

#include <algorithm>

namespace lx {

namespace {

class TRowBand : public TLXExecutor {
 public:
  TRowBand(bool ownThread, const std::function<void(int, int, int)>& body, int first, int count, int band)
      : TLXExecutor(ownThread), body_(body), first_(first), count_(count), band_(band) {}
  void Execute() override { body_(first_, count_, band_); }

 private:
  // Only a reference is kept; it stays valid because LXRunRowBands waits for every band before
  // returning.
  const std::function<void(int, int, int)>& body_;
  int first_, count_, band_;
};

}  // namespace

void LXRunRowBands(int first, int n, int threads, const std::function<void(int, int, int)>& body) {
  if (n <= 0) return;
  // Clamping to n gives each band at least one row.
  threads = std::clamp(threads, 1, n);
  if (threads == 1) {
    body(first, n, 0);
    return;
  }
  // Example: n=10 and threads=3 give band 3. t=2 takes rows 6-9 (4 rows), t=1 takes rows 3-5, and
  // t=0 takes rows 0-2 inline.
  const int band = n / threads;
  TLXThreadPool pool;
  // Workers first, then band 0 inline on this thread.
  for (int t = threads - 1; t >= 0; --t)
    pool.Add(std::make_unique<TRowBand>(t != 0, body, first + t * band, t == threads - 1 ? n - t * band : band, t));
  pool.WaitAll();
}

void TLXExecutorThread::Resume() {
  if (thread_.joinable()) return;
  // A started but unjoined thread makes Resume a no-op, so the work cannot run twice at once.
  thread_ = std::thread([this] { callback_(executor_); });
}

void TLXExecutorThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

TLXExecutor::TLXExecutor(bool ownThread) {
  if (ownThread)
    thread_ = std::make_unique<TLXExecutorThread>([](TLXExecutor* e) { e->Execute(); }, this);
}

TLXExecutor::~TLXExecutor() {
  // The thread must finish before the executor's fields go away.
  if (thread_) thread_->Wait();
}

void TLXThreadPool::Add(std::unique_ptr<TLXExecutor> executor) {
  TLXExecutor* e = executor.get();
  executors_.push_back(std::move(executor));
  // Work without a thread runs to completion inside Add, before Add returns.
  if (e->Thread())
    e->Thread()->Resume();
  else
    e->Execute();
}

void TLXThreadPool::WaitAll() {
  for (auto& e : executors_) {
    if (e->Thread()) e->Thread()->Wait();
    e.reset();
  }
  executors_.clear();
}

}  // namespace lx
