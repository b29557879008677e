#pragma once

class AutoUpdater {
public:
    // Asks the update server whether a newer version exists and installs it.
    static void checkForNewVersion();
};
