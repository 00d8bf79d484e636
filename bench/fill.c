/* Writes BYTES seeded random bytes to FILE (a splitmix64 stream): the same seed gives the
 * same image on every machine, and 4 GiB take seconds rather than the minutes python
 * would need. Built on demand by the bench scripts. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fill FILE BYTES SEED\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "wb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  unsigned long long left = strtoull(argv[2], 0, 10);
  uint64_t s = strtoull(argv[3], 0, 10);
  static uint64_t buf[1 << 17];
  while (left) {
    for (size_t i = 0; i < sizeof buf / sizeof buf[0]; i++) {
      uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      buf[i] = z ^ (z >> 31);
    }
    size_t n = left < sizeof buf ? (size_t)left : sizeof buf;
    if (fwrite(buf, 1, n, f) != n) {
      perror(argv[1]);
      return 1;
    }
    left -= n;
  }
  return fclose(f) ? 1 : 0;
}
