#pragma once
#include "engine/controller.h"

namespace qv::Transforms {

// Destroys the object of every child of T: at once when DESTROYIMMEDIATELY, otherwise at the
// end of the frame (the children are hidden until then). OWNER is the controller doing it.
void DestroyChildren(Controller& owner, Widget& t, bool destroyImmediately);

}  // namespace qv::Transforms
