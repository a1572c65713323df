// The Slurm runner's readers of squeue, sinfo and sbatch output, of task
// status and start lines, of array lists and of the answers scontrol gives
// for ended or unknown tasks, on arbitrary bytes.  The first byte
// picks the reader, the rest is the text.  Properties: nothing is read past
// the text (it is copied to a buffer of exactly its size); what a reader
// takes, written back in the command's format, reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzParts.h"
#include "slurm/SlurmCommands.h"
#include "slurm/SlurmText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 8;
  --size;
  std::unique_ptr<char[]> buf(new char[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data + 1, size);
  const std::string_view text(buf.get(), size);
  std::string error;
  switch (pick) {
    case 0: {
      std::vector<SlurmQueueRow> rows, again;
      if (!readSlurmQueue(text, rows, error)) return 0;
      std::string back;
      for (const SlurmQueueRow& r : rows)
        back += std::to_string(r.job) + "|" + std::to_string(r.arrayJob) + "|" +
                (r.task < 0 ? std::string("N/A") : std::to_string(r.task)) + "|" + r.state + "|" + r.reason + "\n";
      FUZZ_CHECK(readSlurmQueue(back, again, error));
      FUZZ_CHECK(again.size() == rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i)
        FUZZ_CHECK(again[i].job == rows[i].job && again[i].arrayJob == rows[i].arrayJob &&
                   again[i].task == rows[i].task && again[i].state == rows[i].state &&
                   again[i].reason == rows[i].reason);
      break;
    }
    case 1: {
      std::vector<WorkNode> nodes;
      if (!readSlurmNodes(text, nodes, error)) return 0;
      for (const WorkNode& n : nodes) FUZZ_CHECK(!n.name.empty() && n.cpus >= 0 && n.cpusBusy >= 0 && n.load >= 0);
      break;
    }
    case 2: {
      std::int64_t id = 0;
      if (readSlurmJobId(text, id, error)) FUZZ_CHECK(id > 0 && id <= 0xFFFFFFFFLL);
      break;
    }
    case 3: {
      WorkStatus s, again;
      if (!readSlurmTaskStatus(text, s, error)) return 0;
      FUZZ_CHECK(s.exitStatus >= 0 && s.exitStatus <= 255);
      const std::string back = std::to_string(s.exitStatus) + " " + std::to_string(s.tries) + " " +
                               std::to_string(s.start) + " " + std::to_string(s.end) + "\n";
      FUZZ_CHECK(readSlurmTaskStatus(back, again, error));
      FUZZ_CHECK(again.exitStatus == s.exitStatus && again.tries == s.tries && again.start == s.start &&
                 again.end == s.end);
      break;
    }
    case 4: {
      std::vector<std::pair<std::int64_t, std::string>> rows;
      if (!readSlurmComments(text, rows, error)) return 0;
      for (const auto& r : rows) FUZZ_CHECK(r.second.find('\n') == std::string::npos);
      break;
    }
    case 6: {
      std::int64_t start = 0, again = 0;
      std::string node, node2;
      if (!readSlurmTaskStart(text, start, node, error)) return 0;
      FUZZ_CHECK(start >= 0 && !node.empty() && node.find_first_of(" \n") == std::string::npos);
      FUZZ_CHECK(readSlurmTaskStart(std::to_string(start) + " " + node + "\n", again, node2, error));
      FUZZ_CHECK(again == start && node2 == node);
      break;
    }
    case 7: {
      // Taken or not, a line of another answer after it is not taken.
      if (!slurmOnlyEndedOrUnknown(text)) return 0;
      FUZZ_CHECK(!slurmOnlyEndedOrUnknown(std::string(text) + "\nAccess/permission denied\n"));
      FUZZ_CHECK(slurmOnlyEndedOrUnknown(std::string(text) + "\n7_1-2: No error\n"));
      break;
    }
    default: {
      std::vector<int> tasks, again;
      if (!readSlurmArrayList(text, 100000, tasks, error)) return 0;
      FUZZ_CHECK(tasks.size() <= 100000);
      for (std::size_t i = 1; i < tasks.size(); ++i) FUZZ_CHECK(tasks[i - 1] < tasks[i]);
      FUZZ_CHECK(readSlurmArrayList(slurmArrayList(tasks), 100000, again, error));
      FUZZ_CHECK(again == tasks);
      break;
    }
  }
  return 0;
}
