/*
 * Hands work from the web server's threads to the loop and blocks until it runs. run() queues a
 * Call and waits on m_done. drain(), on the loop, pops calls in order and marks each Running
 * before running it and Done after. A call still Waiting when its deadline passes becomes Dropped,
 * and drain() skips it. close() drops every queued call and makes later run() calls return false
 * at once. All state changes happen under m_mutex.
 */
#include "web/WebLoop.h"

bool WebLoop::run(const std::function<void()>& call, std::chrono::milliseconds wait) {
  auto c = std::make_shared<Call>();
  c->call = &call;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed) return false;
  m_calls.push_back(c);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (c->state != Call::Done && c->state != Call::Dropped) {
    if (c->state == Call::Running) {
      m_done.wait(lock);  // it uses the caller's call: never left behind
    } else if (m_done.wait_until(lock, until) == std::cv_status::timeout && c->state == Call::Waiting) {
      c->state = Call::Dropped;
    }
  }
  return c->state == Call::Done;
}

void WebLoop::drain(int most) {
  for (int i = 0; i < most; ++i) {
    std::shared_ptr<Call> c;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      while (!m_calls.empty() && m_calls.front()->state == Call::Dropped) m_calls.pop_front();
      if (m_calls.empty()) return;
      c = m_calls.front();
      m_calls.pop_front();
      // The call is marked Running under the lock before it runs, so a waiting run() sees this and
      // stops trying to drop it.
      c->state = Call::Running;
    }
    (*c->call)();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      c->state = Call::Done;
    }
    m_done.notify_all();
  }
}

void WebLoop::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    for (auto& c : m_calls) c->state = Call::Dropped;
    m_calls.clear();
  }
  m_done.notify_all();
}
