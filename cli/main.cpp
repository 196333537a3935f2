// pixmill command line (being built).
#include <cstdio>

int main() {
  std::fputs("pixmill: not ready yet\n", stderr);
  return 1;
}
