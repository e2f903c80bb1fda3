#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{
class Selectable;

struct SelectableListener
{
    virtual ~SelectableListener() = default;
    virtual void selectableObjectChanged (Selectable*) = 0;
    virtual void selectableObjectAboutToBeDeleted (Selectable*) = 0;
};

/** Something the user can select and watch. Subclasses call
    notifyListenersOfDeletion() first thing in their destructor. */
class Selectable
{
public:
    Selectable() = default;
    virtual ~Selectable();

    virtual juce::String getSelectableDescription() = 0;
    virtual void selectionStatusChanged (bool /*isNowSelected*/) {}
    virtual void selectableAboutToBeDeleted() {}

    /** Tells the listeners, synchronously. */
    virtual void changed();

    void addSelectableListener (SelectableListener* l) { selectableListeners.add (l); }
    void removeSelectableListener (SelectableListener* l) { selectableListeners.remove (l); }

    void notifyListenersOfDeletion();

private:
    juce::ListenerList<SelectableListener> selectableListeners;
    bool hasNotifiedListenersOfDeletion = false;
};

/** Accepted where the program passes one; the engine keeps no selection. */
class SelectionManager;
} // namespace audioengine
