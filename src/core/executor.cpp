#include "core/executor.h"

namespace lx {

void TLXExecutorThread::Resume() {
  if (thread_.joinable()) return;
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
