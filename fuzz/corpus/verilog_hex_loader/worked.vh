@10
DEAD BEEF
00_01 02_03 // c
/* x
*/ AB
