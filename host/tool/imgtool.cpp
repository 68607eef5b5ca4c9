// imgtool - the reference host (placeholder until the tool lands).
#include <cstdio>

int main() {
  std::fprintf(stderr, "imgtool: not built yet\n");
  return 70;
}
