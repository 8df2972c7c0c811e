// A folder's private header.
#pragma once
