#pragma once

// Asks the workspace's engine for the models the stored keys reach and hands them to the
// workspace, for the screens and commands that open the model list.

namespace corvane {

class MacRouterWorkspaceModel;

/// Starts the refresh; nothing when the engine is not built yet. The answer is dropped when the
/// workspace is gone by then, or when the engine cannot list the models.
void refreshConnectedModels(MacRouterWorkspaceModel &workspace);

} // namespace corvane
