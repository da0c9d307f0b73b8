#pragma once
// Preprocessor helpers that turn one behaviour row of the protocol table into declarations.
//
// A behaviour's arguments travel as one parenthesised list of types, "(T1, T2)" or "()"; the helpers
// count them and give the list as parameters "T1 a1, T2 a2", as the argument names "a1, a2", or as
// the names followed by further arguments.  A default travels as a parenthesised list whose first
// element is its kind.

#define VLP_CAT(a, b) VLP_CAT_(a, b)
#define VLP_CAT_(a, b) a##b

#define VLP_NARGS(...) VLP_NARGS_(_ __VA_OPT__(, ) __VA_ARGS__, 5, 4, 3, 2, 1, 0)
#define VLP_NARGS_(_, a, b, c, d, e, N, ...) N

#define VLP_UNPAREN(...) __VA_ARGS__
#define VLP_HEAD(x, ...) x
#define VLP_TAIL(x, ...) __VA_ARGS__

// (T1, T2) -> T1 a1, T2 a2
#define VLP_PARAMS(args) VLP_CAT(VLP_PARAMS_, VLP_NARGS args) args
#define VLP_PARAMS_0()
#define VLP_PARAMS_1(t1) t1 a1
#define VLP_PARAMS_2(t1, t2) t1 a1, t2 a2
#define VLP_PARAMS_3(t1, t2, t3) t1 a1, t2 a2, t3 a3
#define VLP_PARAMS_4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4
#define VLP_PARAMS_5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5

// (T1, T2) -> a1, a2
#define VLP_NAMES(args) VLP_CAT(VLP_NAMES_, VLP_NARGS args)
#define VLP_NAMES_0
#define VLP_NAMES_1 a1
#define VLP_NAMES_2 a1, a2
#define VLP_NAMES_3 a1, a2, a3
#define VLP_NAMES_4 a1, a2, a3, a4
#define VLP_NAMES_5 a1, a2, a3, a4, a5

// ((T1, T2), x, y) -> a1, a2, x, y
#define VLP_NAMES_THEN(args, ...) VLP_CAT(VLP_NAMES_THEN_, VLP_NARGS args)(__VA_ARGS__)
#define VLP_NAMES_THEN_0(...) __VA_ARGS__
#define VLP_NAMES_THEN_1(...) a1 __VA_OPT__(, ) __VA_ARGS__
#define VLP_NAMES_THEN_2(...) a1, a2 __VA_OPT__(, ) __VA_ARGS__
#define VLP_NAMES_THEN_3(...) a1, a2, a3 __VA_OPT__(, ) __VA_ARGS__
#define VLP_NAMES_THEN_4(...) a1, a2, a3, a4 __VA_OPT__(, ) __VA_ARGS__
#define VLP_NAMES_THEN_5(...) a1, a2, a3, a4, a5 __VA_OPT__(, ) __VA_ARGS__
