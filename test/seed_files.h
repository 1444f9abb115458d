// test::ReadSeedFiles: the contents of every file in a libFuzzer seed folder,
// so a unit test can run a fuzzing step's seeds (and mutations of them) in
// every build, not only in the fuzzing one. Files come in name order, so a
// seeded mutation run sees the same inputs each time; hidden files are left
// out; a missing folder gives an empty list (the test checks the count).
//
//   const std::vector<std::string> seeds = test::ReadSeedFiles(MY_SEEDS_DIR);
//   ASSERT_GE(seeds.size(), 10u);
//   for (const std::string& seed : seeds) FuzzOnce(seed);
#ifndef TEST_SEED_FILES_H_
#define TEST_SEED_FILES_H_

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test {

inline std::vector<std::string> ReadSeedFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> seeds;
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    seeds.push_back(bytes.str());
  }
  return seeds;
}

}  // namespace test

#endif  // TEST_SEED_FILES_H_
