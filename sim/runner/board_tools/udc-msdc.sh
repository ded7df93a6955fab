#!/bin/sh
# Stand-in for the USB mass-storage gadget script: records the call; the card is not exported.
. "$(dirname "$(readlink -f "$0")")/../../bin/_record.sh"
rk_sim_record "$@"
exit 0
