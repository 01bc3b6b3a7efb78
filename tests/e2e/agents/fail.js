// A fake agents server that fails before announcing an address: two lines on standard error,
// exit code 2.
"use strict";
console.error("first line of the failure");
console.error("second line of the failure");
process.exit(2);
