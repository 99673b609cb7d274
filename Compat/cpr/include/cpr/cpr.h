#pragma once
// Everything of the HTTP(S) session interface.

#include <cpr/accept_encoding.h>
#include <cpr/body.h>
#include <cpr/callback.h>
#include <cpr/cookies.h>
#include <cpr/cprtypes.h>
#include <cpr/error.h>
#include <cpr/redirect.h>
#include <cpr/response.h>
#include <cpr/session.h>
#include <cpr/ssl_options.h>
#include <cpr/timeout.h>
