#ifndef FARM_WEB_WEBLOOP_H
#define FARM_WEB_WEBLOOP_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Calls that the web server's threads hand to ztfarm's loop, which runs
// them between its rounds (drain()), as it serves any request: the farm's
// state is only ever touched on the loop.
class WebLoop {
 public:
  // Runs call on the loop and waits for it.  False when it did not start
  // within wait (the loop busy with something long) or the loop is closed:
  // it is then dropped, never run.  A call that started is waited for.
  bool run(const std::function<void()>& call, std::chrono::milliseconds wait);
  // On the loop: runs at most `most` of the calls waiting, in order.
  void drain(int most);
  // No call runs any more; those waiting are dropped.
  void close();

 private:
  struct Call {
    const std::function<void()>* call;
    enum { Waiting, Running, Done, Dropped } state = Waiting;
  };
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::deque<std::shared_ptr<Call>> m_calls;
  bool m_closed = false;
};

#endif
