#pragma once
// The product's runtime module: the server client and its errors, the background work queue,
// the audio ring buffer, the remembered sign-in, the version policy and diagnostics redaction.
#include "relay_kit/api_bridge.h"
#include "relay_kit/diagnostics.h"
#include "relay_kit/errors.h"
#include "relay_kit/redaction.h"
#include "relay_kit/remembered_session.h"
#include "relay_kit/ring_buffer.h"
#include "relay_kit/version_policy.h"
#include "relay_kit/worker_queue.h"
