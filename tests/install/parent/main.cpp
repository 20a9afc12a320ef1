/*
 * Exits with 0 only if int, x and y are counted.
 */
#include <cstdio>

#include "driver.h"

int main() {
  const int count = CountIdentifiers("int x = y + 1;");
  std::printf("%d identifiers\n", count);
  return count == 3 ? 0 : 1;
}
