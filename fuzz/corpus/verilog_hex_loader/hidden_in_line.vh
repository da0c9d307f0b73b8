@10
AB
/*
; hidden
*/
CD
