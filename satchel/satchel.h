// Resource numbers of satchel.exe.
#pragma once

#define SATCHEL_PASSPHRASE_DIALOG 100
#define SATCHEL_PASSPHRASE_PROMPT 101
#define SATCHEL_PASSPHRASE_EDIT 102
#define SATCHEL_ICON 200
