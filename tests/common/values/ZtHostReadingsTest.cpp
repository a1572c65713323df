/*
 * Tests the host readings layer against a fake host tree in a temporary folder. The tree holds a
 * proc load average file and dev terminal nodes whose access times give the idle time. The layer
 * writes loadmonitor, last_activity and ScreenSaver entries into a string hash, and a watchdog is
 * refreshed from that hash.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "support/FilesTestFolder.h"
#include "common/values/ZtHostReadings.h"
#include "utils/record/ZtStringHash.h"
#include "common/values/ZtWatchDog.h"

// Apart from the other test files compiled in the same batch.
namespace zt_host_readings_test {

namespace {

// Gives "absent" for a missing key, so the expectations can tell a removed reading from an empty
// one.
std::string reading(const ZtStringHash& h, const char* key) {
  const ZtString* v = h.get(ZtString(key));
  return v ? std::string(v->value()) : "absent";
}

// A host laid out in a fresh folder: the layer reads it as its root.
class FakeHost {
 public:
  FakeHost() {
    mkdir((folder / "proc").c_str(), 0700);
    mkdir((folder / "dev").c_str(), 0700);
    mkdir((folder / "dev/pts").c_str(), 0700);
  }
  void loadavg(const std::string& text) { folder.write("proc/loadavg", text); }
  // A terminal last read `ago` seconds before now.
  void terminal(const std::string& name, int ago) {
    std::string p = folder.write("dev/" + name, "");
    // Both the access and modification times are set to now minus ago, so the idle time derived
    // from them comes out as ago seconds.
    struct timespec times[2];
    times[0].tv_sec = time(nullptr) - ago;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
  ZtHostReadings layer() const { return ZtHostReadings(ZtString(folder.path().c_str())); }

  FilesTestFolder folder;
};

TEST(ZtHostReadings, LoadAverageTriggersTheLoadMonitor) {
  struct Case {
    const char* loadavg;  // null: no file
    float threshold;
    const char* trigger;
  };
  // Only the first field is compared, and a load equal to the threshold triggers (2.50 at 2.5).
  // Text, a trailing suffix, a negative value, an empty file and no file all leave the key out.
  const Case kCases[] = {
      {"0.42 0.30 0.25 1/123 4567\n", 1.0f, "0"},
      {"2.50 0.30 0.25 1/123 4567\n", 1.0f, "1"},
      {"2.50 0.30 0.25 1/123 4567\n", 2.5f, "1"},
      {"2.49 9.00 9.00 1/123 4567\n", 2.5f, "0"},
      {"3", 2.0f, "1"},
      {"busy 1.0\n", 1.0f, "absent"},
      {"1.0x 2 3\n", 1.0f, "absent"},
      {"-1.0 2 3\n", 1.0f, "absent"},
      {"", 1.0f, "absent"},
      {nullptr, 1.0f, "absent"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.loadavg ? c.loadavg : "no file");
    FakeHost host;
    if (c.loadavg) host.loadavg(c.loadavg);
    ZtHostReadings layer = host.layer();
    layer.loadThreshold(c.threshold);
    ZtStringHash readings;
    // A stale entry is set first, so the "absent" cases show that read removes the key rather than
    // leaving an old value.
    readings.set(new ZtString("stale"), ZtString("loadmonitor"));
    layer.read(readings);
    EXPECT_EQ(reading(readings, "loadmonitor"), c.trigger);
  }
}

TEST(ZtHostReadings, TerminalAccessGivesIdleTimeAndScreenState) {
  FakeHost host;
  host.terminal("tty1", 5000);
  host.terminal("pts/0", 300);
  host.terminal("pts/ptmx", 0);   // not a terminal of a session
  host.terminal("ttyS0", 0);      // nor is a serial line
  ZtHostReadings layer = host.layer();
  // The ptmx and serial nodes are touched just now and would give 0, so the expected 300 shows
  // that they are not counted.
  int idle = -1;
  ASSERT_TRUE(layer.idleSeconds(idle));
  // The clock may pass into the next second between the two readings.
  EXPECT_GE(idle, 300);
  EXPECT_LE(idle, 301);

  ZtStringHash readings;
  layer.read(readings);
  EXPECT_EQ(reading(readings, "ScreenSaver"), "1");
  ZtWatchDog dog;  // 30 minutes
  dog.refresh(readings);
  EXPECT_EQ(std::string(dog.value().value()), "1");
  dog.parse(ZtString("4"));
  dog.refresh(readings);
  EXPECT_EQ(std::string(dog.value().value()), "0");

  // A terminal touched 10 seconds ago turns ScreenSaver off until the screen delay is set below
  // that idle time.
  host.terminal("pts/3", 10);
  layer.read(readings);
  EXPECT_EQ(reading(readings, "ScreenSaver"), "0");
  layer.screenDelay(5);
  layer.read(readings);
  EXPECT_EQ(reading(readings, "ScreenSaver"), "1");
}

TEST(ZtHostReadings, NoTerminalsLeaveTheReadingsOut) {
  FakeHost host;
  ZtStringHash readings;
  readings.set(new ZtString("12"), ZtString("last_activity"));
  readings.set(new ZtString("0"), ZtString("ScreenSaver"));
  host.layer().read(readings);
  EXPECT_EQ(reading(readings, "last_activity"), "absent");
  EXPECT_EQ(reading(readings, "ScreenSaver"), "absent");

  // A root that does not exist makes both direct queries return false rather than report a value.
  ZtHostReadings missing(ZtString((host.folder / "nothing").c_str()));
  int idle = -1;
  float load = -1.0f;
  EXPECT_FALSE(missing.idleSeconds(idle));
  EXPECT_FALSE(missing.loadAverage(load));
}

TEST(ZtHostReadings, RunningSystemHasALoadAverage) {
  ZtHostReadings layer;
  EXPECT_GE(layer.loadThreshold(), 1.0f);
  float load = -1.0f;
  EXPECT_TRUE(layer.loadAverage(load));
  EXPECT_GE(load, 0.0f);
}

}  // namespace

}  // namespace zt_host_readings_test
