// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's one web page: the live OSD, what the chain is doing, and its
// buttons. Everything it needs is in this text; it talks to the server's
// /stream and /api/ routes.
#pragma once

extern const char PREVIEW_PAGE[];
