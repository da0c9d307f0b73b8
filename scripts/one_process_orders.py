#!/usr/bin/env python3
"""Runs every test program of a build tree with all its cases in one process (--vl_one_process), in
the normal order and shuffled with the given seeds, and runs each case that fails there again alone:
a case that passes alone depends on what another case of the process left behind (or lacked).  The
suites a program declares ALONE (vl_add_test_dir(... ALONE ...)) are left out: their cases cannot
share a process.  A process that dies (a crash, a time-out) has the case it was running counted as
failed there, and the cases after it run in a process of their own.

Usage: one_process_orders.py <build tree> [--seeds N,N,...] [--jobs J] [--only REGEX] [--timeout S] [--repeat N]

With --repeat N each process runs its cases N times over (--gtest_repeat), a case that fails in any
round counting as failed there.

Prints one line per program and order, then the cases that failed in one process and passed alone,
and those that failed alone as well; the exit status is 1 when there is any."""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

RUN = re.compile(r'^\[ RUN      \] (\S+)$', re.M)
ENDED = re.compile(r'^\[  (?:     OK|FAILED |SKIPPED) \] (\S+)', re.M)


def cmake_list(text, name):
    found = re.search(r'set\(%s \[==\[(.*?)\]==\]\)' % name, text, re.S)
    return [item for item in found.group(1).split(';') if item] if found else []


def programs(tree, only):
    out = []
    for args_file in sorted(glob.glob(os.path.join(tree, 'tests', '**', '*_suite_args.cmake'), recursive=True)):
        exe = os.path.join(tree, 'bin', os.path.basename(args_file)[:-len('_suite_args.cmake')])
        if not os.path.exists(exe) or (only and not re.search(only, os.path.basename(exe))):
            continue
        with open(args_file) as f:
            text = f.read()
        env = dict(os.environ)
        props = cmake_list(text, 'props')
        for i, prop in enumerate(props):
            if prop == 'ENVIRONMENT':
                for item in props[i + 1:]:
                    if '=' not in item:
                        break
                    key, _, value = item.partition('=')
                    env[key] = value
        work_dir = cmake_list(text, 'work_dir')
        out.append({'exe': exe, 'alone': cmake_list(text, 'alone'), 'env': env,
                    'cwd': work_dir[0] if work_dir else tree})
    return out


def run(program, extra, timeout):
    """Runs the program with the extra arguments; returns (cases that failed, cases it ran, died)."""
    with tempfile.TemporaryDirectory(prefix='one_process.') as scratch:
        report = os.path.join(scratch, 'report.json')
        try:
            done = subprocess.run([program['exe'], '--vl_one_process', '--gtest_output=json:' + report] + extra,
                                  cwd=program['cwd'], env=program['env'], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=timeout)
            output, status = done.stdout.decode('utf-8', 'replace'), done.returncode
        except subprocess.TimeoutExpired as expired:
            output, status = (expired.stdout or b'').decode('utf-8', 'replace'), None
        started = RUN.findall(output)
        ended = set(ENDED.findall(output))
        # The report holds the last round of a repeated run; every round's failures are in the output.
        failed = set(re.findall(r'^\[  FAILED  \] (\S+) \(', output, re.M))
        if os.path.exists(report) and status is not None:
            with open(report) as f:
                for suite in json.load(f).get('testsuites', []):
                    for case in suite.get('testsuite', []):
                        if case.get('failures'):
                            failed.add(suite['name'] + '.' + case['name'])
            return sorted(failed), started, None
        unfinished = [name for name in started if name not in ended]
        failed = [name for name in started if name in ended and
                  re.search(r'^\[  FAILED  \] %s' % re.escape(name), output, re.M)]
        why = 'timed out' if status is None else 'ended with status %s' % status
        return failed + unfinished, started, '%s in %s' % (why, unfinished[-1] if unfinished else 'no case')


def one_order(program, order, timeout, repeat):
    base = ['--gtest_filter=-' + ':'.join(suite + '.*' for suite in program['alone'])] if program['alone'] else []
    shuffle = [] if order == 'normal' else ['--gtest_shuffle', '--gtest_random_seed=%s' % order]
    if repeat > 1:
        shuffle.append('--gtest_repeat=%d' % repeat)
    failed, deaths, skip = [], [], []
    # After a death the cases it did not reach run in another process, in the order they would have had.
    for _ in range(20):
        extra = list(base)
        if skip:
            extra = ['--gtest_filter=%s-%s' % ('*', ':'.join([s + '.*' for s in program['alone']] + skip))]
        got, started, died = run(program, extra + shuffle, timeout)
        failed += got
        if not died:
            break
        deaths.append(died)
        skip += sorted(set(started) - set(skip))
    return failed, deaths


def alone_passes(program, case, timeout):
    try:
        done = subprocess.run([program['exe'], '--gtest_filter=' + case], cwd=program['cwd'], env=program['env'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode == 0
    except subprocess.TimeoutExpired:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('tree')
    parser.add_argument('--seeds', default='76883,56250,30718,43873,12345')
    parser.add_argument('--jobs', type=int, default=2)
    parser.add_argument('--only', default='')
    parser.add_argument('--timeout', type=int, default=1800)
    parser.add_argument('--repeat', type=int, default=1)
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    orders = ['normal'] + [s for s in args.seeds.split(',') if s]
    tasks = [(p, o) for p in programs(tree, args.only) for o in orders]
    if not tasks:
        print('no test programs in %s' % tree)
        return 1
    only_there, everywhere = [], []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(one_order, p, o, args.timeout, args.repeat): (p, o) for p, o in tasks}
        for future in concurrent.futures.as_completed(futures):
            program, order = futures[future]
            name = os.path.basename(program['exe'])
            failed, deaths = future.result()
            verdicts = []
            for case in sorted(set(failed)):
                passes = alone_passes(program, case, args.timeout)
                (only_there if passes else everywhere).append((name, order, case))
                verdicts.append('%s (%s)' % (case, 'passes alone' if passes else 'fails alone'))
            print('%s %s: %s%s' % (name, order, ', '.join(verdicts) if verdicts else 'no failures',
                                   ''.join('; process %s' % d for d in deaths)), flush=True)
    print('\n%d runs (%s); failed in one process and passed alone: %d' % (len(tasks), ', '.join(orders),
                                                                          len(only_there)))
    for entry in sorted(only_there):
        print('  %s %s %s' % entry)
    print('failed alone as well: %d' % len(everywhere))
    for entry in sorted(everywhere):
        print('  %s %s %s' % entry)
    return 1 if only_there or everywhere else 0


if __name__ == '__main__':
    sys.exit(main())
