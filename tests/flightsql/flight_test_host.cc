// A Flight SQL server for the Node peer test: the integration fixture on a
// loopback port. Prints "PORT <n>" once serving and stops when its standard
// input closes. Run from the repository root (it reads the fixture layers).

#include <iostream>
#include <string>

#include "flightsql/flight_fixture.h"

int main() {
  quayside::flightsql::testing::FlightFixture fixture;
  if (!fixture.server) {
    std::cerr << "the Flight SQL server did not start\n";
    return 1;
  }
  std::cout << "PORT " << fixture.port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
