#include <zevrat/store_persistence/persisted.hpp>
#include <zevrat/store_persistence/project.hpp>

#include <zevrat/json/json.hpp>
#include <zevrat/store/lookup.hpp>

namespace zevrat::store_persistence {

namespace {

    template<typename Persisted, typename Value> std::string write_converted(Value const& value)
    {
        return write_persisted<Persisted>(to_persisted(value));
    }

    template<typename Persisted>
    auto read_converted(std::string_view text) -> Result<decltype(from_persisted(std::declval<Persisted>()))>
    {
        ZV_TRY(auto persisted, read_persisted<Persisted>(text));
        return from_persisted(persisted);
    }

    SceneRecord scene_record(store::Scene const& scene)
    {
        SceneRecord record;
        record.id = scene.id;
        record.seq = scene.seq.value;
        record.name = scene.name;
        if (scene.script)
            record.script = json::to_text(*scene.script);
        record.takes.reserve(scene.takes.size());
        for (auto const& [_, take] : scene.takes) {
            TakeRecord& take_record = record.takes.emplace_back();
            take_record.id = take.id;
            take_record.name = take.name;
            take_record.started_at = take.started_at;
            take_record.ended_at = take.ended_at;
            take_record.clips.reserve(take.clips.size());
            for (auto const& [_, clip] : take.clips)
                take_record.clips.push_back({ clip.id, clip.media, clip.source, clip.start_offset, clip.duration });
        }
        record.segments.reserve(scene.timeline.segments.size());
        for (auto const& [_, segment] : scene.timeline.segments) {
            record.segments.push_back({ segment.id, segment.start, segment.duration, segment.edited, segment.group,
                write_converted<store::PersistedSceneTimelineSegmentKind>(segment.kind), segment.order,
                segment.created_at });
        }
        return record;
    }

    Result<store::Scene> scene_from(SceneRecord&& record)
    {
        store::Scene scene;
        scene.id = std::move(record.id);
        scene.seq.value = std::move(record.seq);
        scene.name = std::move(record.name);
        if (record.script) {
            ZV_TRY(auto script, json::from_text<rich_text::RichText>(*record.script));
            scene.script = std::move(script);
        }
        for (auto& take_record : record.takes) {
            store::Take take;
            take.id = take_record.id;
            take.name = std::move(take_record.name);
            take.started_at = take_record.started_at;
            take.ended_at = take_record.ended_at;
            for (auto& clip : take_record.clips) {
                store::Clip& entry = take.clips[clip.id];
                entry = { clip.id, std::move(clip.media), std::move(clip.source), clip.start_offset, clip.duration };
            }
            scene.takes[take_record.id] = std::move(take);
        }
        for (auto& segment_record : record.segments) {
            ZV_TRY(auto kind, read_converted<store::PersistedSceneTimelineSegmentKind>(segment_record.kind));
            store::SceneTimelineSegment segment;
            segment.id = segment_record.id;
            segment.start = segment_record.start;
            segment.duration = segment_record.duration;
            segment.kind = std::move(kind);
            segment.edited = segment_record.edited;
            segment.group = std::move(segment_record.group);
            segment.order = segment_record.order;
            segment.created_at = segment_record.created_at;
            scene.timeline.segments[segment_record.id] = std::move(segment);
        }
        return scene;
    }

}

ProjectRecord to_records(store::Project const& project)
{
    ProjectRecord records;
    records.id = project.id;
    records.name = project.name;
    records.scenes.reserve(project.scenes.size());
    for (auto const& [_, scene] : project.scenes)
        records.scenes.push_back(scene_record(scene));
    records.sources.reserve(project.sources.size());
    for (auto const& [_, source] : project.sources) {
        ProjectSourceRecord& record = records.sources.emplace_back();
        record.id = source.id;
        record.name = source.name;
        record.kind = write_converted<store::PersistedSourceKind>(source.kind);
        record.seq = source.seq.value;
        record.enabled = source.enabled;
        record.preferred_source_affinities = write_persisted(source.preferred_source_affinities);
        if (source.preferred_source_configuration)
            record.preferred_source_configuration
                = write_converted<store::PersistedSourceConfiguration>(*source.preferred_source_configuration);
    }
    records.medias.reserve(project.medias.size());
    for (auto const& [_, media] : project.medias) {
        MediaRecord& record = records.medias.emplace_back();
        record.id = media.id;
        record.kind = write_converted<store::PersistedMediaKind>(media.kind);
        record.status = write_converted<store::PersistedMediaStatus>(media.status);
        record.source = media.source;
        record.project_source = media.project_source;
        record.duration = media.duration;
        if (media.transcription_status)
            record.transcription_status
                = write_converted<store::PersistedTranscriptionStatus>(*media.transcription_status);
        record.hidden_cursor = media.hidden_cursor;
    }
    return records;
}

Result<store::Project> from_records(ProjectRecord&& records)
{
    store::Project project = store::new_project();
    project.id = std::move(records.id);
    project.name = std::move(records.name);
    for (auto& record : records.scenes) {
        ZV_TRY(auto scene, scene_from(std::move(record)));
        std::string id = scene.id;
        project.scenes[std::move(id)] = std::move(scene);
    }
    // The JSON columns of a media are read in the order kind, status,
    // transcription status; of a source kind, affinities, configuration.
    for (auto& record : records.medias) {
        store::Media media;
        ZV_TRY(media.kind, read_converted<store::PersistedMediaKind>(record.kind));
        ZV_TRY(media.status, read_converted<store::PersistedMediaStatus>(record.status));
        if (record.transcription_status) {
            ZV_TRY(auto status, read_converted<store::PersistedTranscriptionStatus>(*record.transcription_status));
            media.transcription_status = std::move(status);
        }
        media.id = record.id;
        media.source = std::move(record.source);
        media.project_source = std::move(record.project_source);
        media.duration = record.duration;
        media.hidden_cursor = record.hidden_cursor;
        project.medias[record.id] = std::move(media);
    }
    for (auto& record : records.sources) {
        store::ProjectSource source;
        ZV_TRY(source.kind, read_converted<store::PersistedSourceKind>(record.kind));
        // A row written before the column existed holds NULL: the empty list.
        if (record.preferred_source_affinities) {
            ZV_TRY(source.preferred_source_affinities,
                read_persisted<std::vector<std::string>>(*record.preferred_source_affinities));
        }
        if (record.preferred_source_configuration) {
            ZV_TRY(auto configuration,
                read_converted<store::PersistedSourceConfiguration>(*record.preferred_source_configuration));
            source.preferred_source_configuration = std::move(configuration);
        }
        source.id = record.id;
        source.name = std::move(record.name);
        source.seq.value = std::move(record.seq);
        source.enabled = record.enabled;
        project.sources[record.id] = std::move(source);
    }
    return project;
}

Result<store::Project> ProjectStore::load() const
{
    ZV_TRY(auto records, load_records());
    return from_records(std::move(records));
}

Result<void> ProjectStore::save(store::Project const& project) const
{
    return save_records(to_records(project));
}

}
