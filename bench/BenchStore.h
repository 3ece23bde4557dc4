#pragma once

namespace Bench {
int connections();
int registerRead(int plots);
} // namespace Bench
