#pragma once
// Who else hears of a completed savestate load: the notification
// psx_frontend_on_savestate_loaded runs the observer the host registered
// (the post-load probe arms itself there).

using PsxSavestateLoadedObserver = void (*)();
void psx_savestate_loaded_observer_set(PsxSavestateLoadedObserver fn);
void psx_savestate_loaded_observer_run();
