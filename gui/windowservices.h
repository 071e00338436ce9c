#pragma once
// The window halves of services the other rooms offer without a screen: the
// message box and the folder-browse dialog.

// Installs them; called once at start-up, before any message can be shown.
void InstallWindowServices();
