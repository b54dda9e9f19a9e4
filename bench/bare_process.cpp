// The cost every program pays just to start and exit.
int main()
{
    return 0;
}
