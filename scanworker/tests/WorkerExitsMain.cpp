// qm_scan_worker_exits: a scan worker that leaves at once with status 1, before it says
// anything.
int main()
{
    return 1;
}
