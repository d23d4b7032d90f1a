/*
 * Removes all children of a widget, on the spot or through the owner's Destroy.
 */
#include "online/transforms.h"

#include <vector>

namespace qv::Transforms {

void DestroyChildren(Controller& owner, Widget& t, bool destroyImmediately) {
  if (destroyImmediately) {
    while (!t.Children().empty()) t.RemoveChild(t.Children().back().get());
    t.Touch();
    return;
  }
  // Collected first, so the loop that destroys does not walk the child list itself.
  std::vector<Widget*> children;
  children.reserve(t.Children().size());
  for (auto& c : t.Children()) children.push_back(c.get());
  for (Widget* c : children) owner.Destroy(c);
}

}  // namespace qv::Transforms
