// Placeholder for the grid's editing operations until they are built.
#include "plomber_model.h"

namespace plomber {
void ScreenGrid::InsertOverflow(int, int, const std::string&) {}
}  // namespace plomber
