/* The futex lock's protocol (basiclibrary/common/lock_futex.h), for a model checker.
 *
 * N threads (2 or 3, -DN=...) each take and give back one lock ROUNDS times (-DROUNDS=...), the
 * first thread its first time recursively. Every step that the code makes with one atomic instruction or one system call is
 * one step here; between two of them any other thread may run. The word is the holder's id (1..N,
 * 0 when free) with SLEEPERS; the token says that a woken thread is on its way to the lock. The
 * kernel's futex is a set of sleepers: a wait sleeps only while the word holds the value it names,
 * and a wake frees one sleeper and says whether there was one. The spin is a bounded number of
 * looks at the word.
 *
 * Checked: mutual exclusion (an assertion in the critical section) and that every thread ends
 * (a thread left asleep on a lock that nobody will give back again is an invalid end state).
 * Doctored variants, which must fail: -DLOSE_WAKE (a woken thread takes the lock without setting
 * SLEEPERS again) and -DTWO_HOLDERS (a free word that a thread saw is taken with a plain store,
 * not a compare-and-swap). A release leaves the word bare: the flag is set again by the woken
 * thread on its way, or by the next thread that goes to sleep.
 */
#ifndef N
#define N 2
#endif
#ifndef ROUNDS
#define ROUNDS 2
#endif
#define SPINR 1
#define SLEEPERS 16
#define HOLDER 15

byte word = 0;
bit token = 0;
byte depth = 1;
bit asleep[4];
byte inside = 0;

/* FUTEX_WAKE of one: frees one sleeper, any of them; res is how many it freed. */
inline futex_wake(res) {
    atomic {
        res = 0;
        if
        :: asleep[1] -> asleep[1] = 0; res = 1
        :: asleep[2] -> asleep[2] = 0; res = 1
        :: asleep[3] -> asleep[3] = 0; res = 1
        :: else -> skip
        fi
    }
}

/* FUTEX_WAIT on value v: sleeps only if the word holds v (then res 0 once woken), else res 1. */
inline futex_wait(v, res) {
    atomic {
        if
        :: word == v -> asleep[id] = 1; res = 0
        :: else -> res = 1
        fi
    }
    if
    :: res == 0 -> (asleep[id] == 0)
    :: else -> skip
    fi
}

/* The token is given back only if it is still taken (compare-and-swap). */
inline give_token_back() {
    atomic { if :: token == 1 -> token = 0 :: else -> skip fi }
}

/* TakeFree: compare-and-swap of the free word st to st | id, SLEEPERS set by a woken thread
 * (TWO_HOLDERS: a plain store of it, whatever the word holds by then). */
inline take_free(st, woken, ok) {
    atomic {
        if
#ifdef TWO_HOLDERS
        :: true ->
#else
        :: word == st ->
#endif
#ifdef LOSE_WAKE
            word = st | id;
#else
            if :: woken -> word = st | id | SLEEPERS :: else -> word = st | id fi;
#endif
            ok = 1
        :: else -> ok = 0
        fi
    }
    if :: ok && woken -> give_token_back() :: else -> skip fi
}

/* Spin: looks at the word SPINR + 1 times, taking it when free; an unwoken thread stops once
 * SLEEPERS is set. */
inline spin_for(woken, ok) {
    rounds = 0;
    ok = 0;
    do
    :: rounds <= SPINR && !ok ->
        st = word;
        if
        :: (st & HOLDER) == 0 -> take_free(st, woken, ok)
        :: (st & HOLDER) != 0 && !woken && (st & SLEEPERS) != 0 -> break
        :: else -> skip
        fi;
        rounds++
    :: else -> break
    od
}

inline lock() {
    /* Lock: the inline compare-and-swap of 0 to the own id. */
    atomic {
        st = word;
        if :: st == 0 -> word = id; ok = 1 :: else -> ok = 0 fi
    }
    if
    :: ok -> skip
    :: !ok && (st & HOLDER) == id -> depth++; ok = 1
    :: !ok && (st & HOLDER) == 0 -> take_free(st, 0, ok)
    :: else -> skip
    fi;
    if
    :: !ok ->
        /* LockContended */
        spin_for(0, ok);
        woken = 0;
        do
        :: ok -> break
        :: !ok && woken ->
            spin_for(1, ok);
            if
            :: !ok -> goto look
            :: else -> skip
            fi
        :: !ok && !woken ->
look:
            st = word;
            if
            :: (st & HOLDER) == 0 -> take_free(st, woken, ok)
            :: else ->
                if
                :: (st & SLEEPERS) == 0 ->
                    atomic {
                        if
                        :: word == st -> word = st | SLEEPERS; st = word
                        :: else -> st = 0
                        fi
                    }
                :: else -> skip
                fi;
                if
                :: st != 0 ->
                    if :: woken -> give_token_back() :: else -> skip fi;
                    futex_wait(st, res);
                    /* A thread that gave the token back stays the one on its way when its
                     * wait does not sleep. */
                    if :: res == 0 -> woken = 1 :: else -> skip fi
                :: else -> skip
                fi
            fi
        od
    :: else -> skip
    fi
}

inline unlock() {
    if
    :: depth > 1 -> depth--
    :: else ->
        atomic { st = word; word = 0 }
        if
        :: (st & SLEEPERS) != 0 ->
            /* ReleaseWithSleepers */
            if
            :: token == 1 -> skip
            :: else ->
                atomic { if :: token == 0 -> token = 1; took = 1 :: else -> took = 0 fi }
                futex_wake(res);
                if
                :: res == 1 -> skip
                :: else ->
                    if
                    :: took -> give_token_back(); futex_wake(res)
                    :: else -> skip
                    fi
                fi
            fi
        :: else -> skip
        fi
    fi
}

proctype Thread(byte id) {
    byte st, res, rounds, k;
    bit ok, woken, took;
    k = 0;
    do
    :: k < ROUNDS ->
        lock();
        if
        :: k == 0 && id == 1 -> lock()   /* once recursively */
        :: else -> skip
        fi;
        atomic { inside++; assert(inside == 1) }
        inside--;
        if
        :: k == 0 && id == 1 -> unlock()
        :: else -> skip
        fi;
        unlock();
        k++
    :: else -> break
    od
}

init {
    atomic {
        byte i = 1;
        do
        :: i <= N -> run Thread(i); i++
        :: else -> break
        od
    }
}
