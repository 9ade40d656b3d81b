// Which engine answers.
#pragma once

namespace metrics::engine {

// Which engine answers, as its own replies say: podman's API service marks every reply with
// "Libpod-Api-Version", Docker's never does.
enum class EngineKind { kUnknown, kDocker, kPodman };

}  // namespace metrics::engine
