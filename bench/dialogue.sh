#!/bin/sh
# The same dialogue as a user might write it in the shell, for comparison.
printf 'Int A: '; read -r a
printf 'Int B: '; read -r b
printf 'Int C: '; read -r c
if [ "$a" -eq "$b" ] && [ "$a" -eq "$c" ]; then
    echo 'All three values are equal.'
elif [ "$a" -eq "$b" ] || [ "$a" -eq "$c" ] || [ "$b" -eq "$c" ]; then
    echo 'Two values are equal.'
else
    echo 'All three values are different.'
fi
