#include "audioengine/model/Selectable.h"

namespace audioengine
{
Selectable::~Selectable()
{
    // Subclasses should have told their listeners already; this is the last chance.
    notifyListenersOfDeletion();
}

void Selectable::changed()
{
    selectableListeners.call ([this] (SelectableListener& l) { l.selectableObjectChanged (this); });
}

void Selectable::notifyListenersOfDeletion()
{
    if (hasNotifiedListenersOfDeletion)
        return;

    hasNotifiedListenersOfDeletion = true;
    selectableListeners.call ([this] (SelectableListener& l) { l.selectableObjectAboutToBeDeleted (this); });
}
} // namespace audioengine
