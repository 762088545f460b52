// The system clock: local date and time of day, and milliseconds since local midnight.

#include <chrono>
#include <ctime>

#include "platform/clock.h"

namespace kelm::platform {

namespace {

struct Reading {
  std::tm local{};
  std::int32_t millis = 0;
};

Reading read_clock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  Reading r;
  if (const std::tm* tm = std::localtime(&seconds); tm != nullptr) r.local = *tm;
  const auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
  r.millis = static_cast<std::int32_t>(((since_epoch % 1000) + 1000) % 1000);
  return r;
}

}  // namespace

LocalDateTime clock_now() {
  const Reading r = read_clock();
  return {r.local.tm_year + 1900,
          r.local.tm_mon + 1,
          r.local.tm_mday,
          r.local.tm_hour,
          r.local.tm_min,
          r.local.tm_sec};
}

std::int32_t clock_count() {
  const Reading r = read_clock();
  // A leap second (tm_sec 60) is held at the last count of the day's minute.
  const int second = r.local.tm_sec < 60 ? r.local.tm_sec : 59;
  return ((r.local.tm_hour * 60 + r.local.tm_min) * 60 + second) * kClockRate + r.millis;
}

}  // namespace kelm::platform
